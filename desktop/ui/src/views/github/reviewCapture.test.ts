import { describe, expect, it, vi } from "vitest";
import { startReviewCapture } from "./reviewCapture";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("review-summary capture", () => {
  it("summarises when a review agent comes to rest after working, once per idle spell", async () => {
    let text = "the agent's review";
    const summarize = vi.fn(async (t: string) => (t === "fails" ? Promise.reject(new Error("no")) : `summary of ${t}`));
    const store = vi.fn(async () => null);
    const notes: string[] = [];
    const capture = startReviewCapture({
      targets: new Map([["p1", { repo: "o/r", number: 7 }]]), text: () => text, summarize, store, reload: async () => null,
      notify: (n) => notes.push(n.text),
    });
    const steps: [string, string][] = [
      ["p2", "working"], ["p2", "idle"], // not a review pane
      ["p1", "idle"], // the first status seen
      ["p1", "working"], ["p1", "done"], // an ended process gets nothing
      ["p1", "working"], ["p1", "idle"], ["p1", "idle"], ["p1", "awaiting_input"], // one summary for the spell
      ["p1", "working"], ["p1", "awaiting_input"], // and a second after working again
    ];
    for (const [pane, status] of steps) capture(pane, status);
    await flush();
    expect(store.mock.calls).toEqual([["o/r", 7, "summary of the agent's review", "p1"], ["o/r", 7, "summary of the agent's review", "p1"]]);
    expect(notes).toEqual(["Review of o/r#7 ready — open the PR modal", "Review of o/r#7 ready — open the PR modal"]);

    text = "";
    capture("p1", "working");
    capture("p1", "idle");
    await flush();
    expect(summarize).toHaveBeenCalledTimes(2); // empty text: no call

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    text = "fails";
    capture("p1", "working");
    capture("p1", "idle");
    capture("p1", "idle");
    await flush();
    expect(summarize).toHaveBeenCalledTimes(3); // a failed summary is not retried in the same spell
    expect(error).toHaveBeenCalledWith("review summary failed", expect.any(Error));
    error.mockRestore();
  });
});
