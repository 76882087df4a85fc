import { describe, expect, it } from "vitest";
import { IntentTracker, isSubstantive, kIntentDebounceMs, modelSwitch } from "./intentTracking";
import type { PaneModel } from "./records";

// One pane, a hand-driven clock and summary requests the test answers itself.
function harness(initial: Partial<PaneModel> = {}) {
  let pane: PaneModel = { id: "p", workspaceId: "w", kind: "claude", status: "idle", ...initial };
  const timers: { run: () => void; at: number }[] = [];
  const requests: { text: string; answer: (label: string | null) => void }[] = [];
  let saves = 0;
  const tracker = new IntentTracker({
    pane: (id) => (id === "p" ? pane : undefined),
    updatePane: (_id, edit) => {
      pane = edit(pane);
      saves++;
    },
    summarize: (text) => new Promise((resolve) => requests.push({ text, answer: resolve })),
    setTimer: (run, ms) => {
      const timer = { run, at: ms };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      const at = timers.indexOf(timer as (typeof timers)[number]);
      if (at >= 0) timers.splice(at, 1);
    },
  });
  const fire = () => timers.splice(0).forEach((t) => t.run());
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { tracker, pane: () => pane, timers, requests, fire, settle, saves: () => saves };
}

describe("prompt classification", () => {
  it.each([
    ["ls", false], ["ls -la", false], ["cd src", false], ["git status", false], ["GIT push origin", false],
    ["/clear", false], ["hi", false], ["lsof is broken", true], ["fix the login redirect", true], ["git rebase onto main", true],
  ])("%s substantive: %s", (prompt, expected) => expect(isSubstantive(prompt)).toBe(expected));

  it.each([
    ["/model opus", "opus"], ["  /models   sonnet-4 ", "sonnet-4"], ["/model", null], ["/modelx opus", null],
    ["/model " + "m".repeat(30), "m".repeat(24)], ["please /model opus", null],
  ])("%s switches the model to %s", (prompt, expected) => expect(modelSwitch(prompt)).toBe(expected));
});

describe("intent tracking", () => {
  it("a substantive prompt is the label at once, until the summary replaces it", async () => {
    const h = harness();
    h.tracker.capture("p", "ls");
    expect(h.pane().intent).toBeUndefined();
    h.tracker.capture("p", "fix the login redirect");
    expect(h.pane().intent).toBe("fix the login redirect");
    expect(h.pane().intentRaw).toBe("ls → fix the login redirect");
    expect(h.timers).toHaveLength(1);
    expect(h.timers[0].at).toBe(kIntentDebounceMs);
    h.fire();
    expect(h.requests.map((r) => r.text)).toEqual(["ls\nfix the login redirect"]);
    h.requests[0].answer("Fix login redirect");
    await h.settle();
    expect(h.pane().intent).toBe("Fix login redirect");
    h.tracker.capture("p", "and add a test");
    expect(h.pane().intent).toBe("Fix login redirect");
  });

  it("a model switch sets the model and leaves the intent alone", () => {
    const h = harness({ intent: "Fix login" });
    h.tracker.capture("p", "/model opus");
    expect(h.pane().model).toBe("opus");
    expect(h.pane().intent).toBe("Fix login");
    expect(h.timers).toHaveLength(0);
  });

  it("the history continues the saved one, skips repeats and keeps 25", () => {
    const h = harness({ promptHistory: ["saved"] });
    h.tracker.capture("p", "one");
    h.tracker.capture("p", "one");
    expect(h.pane().promptHistory).toEqual(["saved", "one"]);
    for (let i = 0; i < 30; i++) h.tracker.capture("p", `prompt ${i}`);
    expect(h.pane().promptHistory).toHaveLength(25);
    expect(h.pane().promptHistory?.at(-1)).toBe("prompt 29");
    expect(h.pane().intentRaw?.split(" → ")).toHaveLength(5);
  });

  it("of two overlapping requests the newer one wins, whichever answers last", async () => {
    for (const order of [[0, 1], [1, 0]]) {
      const h = harness();
      h.tracker.capture("p", "fix the login redirect");
      h.fire();
      h.tracker.capture("p", "then the signup page");
      h.fire();
      expect(h.requests).toHaveLength(2);
      for (const i of order) h.requests[i].answer(i === 0 ? "Older label" : "Newer label");
      await h.settle();
      expect(h.pane().intent).toBe("Newer label");
    }
  });

  it("a failed or empty summary keeps the immediate label; a reset forgets everything", async () => {
    const h = harness();
    h.tracker.capture("p", "fix the login redirect");
    h.fire();
    h.requests[0].answer(null);
    await h.settle();
    expect(h.pane().intent).toBe("fix the login redirect");

    h.tracker.capture("p", "and the tests");
    h.tracker.reset("p");
    expect(h.timers).toHaveLength(0);
    expect(h.pane().intent).toBeUndefined();
    expect(h.pane().promptHistory).toBeUndefined();
    h.tracker.capture("p", "ls");
    expect(h.pane().promptHistory).toEqual(["ls"]);
  });
});
