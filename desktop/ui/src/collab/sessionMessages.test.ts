import { describe, expect, it } from "vitest";
import { admitSessionMessage, sessionData } from "./sessionMessages";

describe("which inbox messages this window takes", () => {
  const base = { from: "bob", to: "ann", from_wid: "wb", type: "observe_request", session_id: "s1" };
  it.each([
    ["a message for this window", base, "bob", true],
    ["a message for every window of the user", { ...base, to_wid: "" }, "bob", true],
    ["a message for this very window", { ...base, to_wid: "wa" }, "bob", true],
    ["a message for another window of the user", { ...base, to_wid: "wa2" }, "bob", false],
    ["a from that is not the publisher", base, "eve", false],
    ["a message without a publisher", base, undefined, false],
    ["a message for another handle", { ...base, to: "zoe" }, "bob", false],
    ["a message without data", null, "bob", false],
    ["the user's other window", { ...base, from: "ann", from_wid: "wa2" }, "ann", true],
    ["this very window's own message", { ...base, from: "ann", from_wid: "wa" }, "ann", false],
    ["a message whose data is not an object", "observe_request", "bob", false],
  ])("%s", (_name, data, publisher, admitted) => {
    expect(admitSessionMessage(data, publisher, "ann", "wa") !== null).toBe(admitted);
  });

  it("sends the receiver's window only when it is known", () => {
    expect(sessionData("ann", "wa", "bob", undefined, "task_accept", { task_id: "t" })).toEqual({
      from: "ann", to: "bob", from_wid: "wa", type: "task_accept", task_id: "t",
    });
    expect(sessionData("ann", "wa", "bob", "wb", "observe_end", { session_id: "s" })).toMatchObject({ to_wid: "wb" });
  });
});
