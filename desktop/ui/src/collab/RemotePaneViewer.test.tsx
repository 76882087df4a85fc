// The viewer against the local realtime server: the owner is a real client of another user.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { act, render } from "@testing-library/react";
import type { Realtime, RealtimeChannel } from "ably";
import { installFakePageLibrary } from "../testing/fakePageLibrary";
import { connected, realtimeClient, sessionTokenOf, startLocalRealtime, until, type LocalRealtime } from "../testing/localRealtime";
import { installDomShims } from "../views/panes/testDom";
import { connectPresence, disconnectPresence, getAblyClient } from "./presence";
import { RemotePaneViewer, inputPieces, streamSize } from "./RemotePaneViewer";

let rt: LocalRealtime;
let owner: Realtime;
let intruder: Realtime;

beforeAll(async () => {
  installDomShims();
  rt = await startLocalRealtime(["ada", "brook", "cyd"]);
  installFakePageLibrary().defaults = { companionUrl: rt.companionUrl, realtimeUrl: rt.realtimeUrl, realtimeCheckUrl: rt.checkUrl };
  await connectPresence(() => Promise.resolve(sessionTokenOf("ada")), [], 0, () => {}, () => {});
  owner = realtimeClient(rt, "brook");
  intruder = realtimeClient(rt, "cyd");
  await Promise.all([connected(owner), connected(intruder)]);
});

afterAll(async () => {
  disconnectPresence();
  owner?.close();
  intruder?.close();
  await rt?.close();
});

async function ownerSide(streamId: string) {
  const channel = owner.channels.get(`quorvane:stream:${streamId}`);
  const heard: Array<[string, string | undefined, unknown]> = [];
  await channel.subscribe((m) => heard.push([m.name ?? "", m.clientId, m.data]));
  return { channel, heard };
}

const rows = (root: HTMLElement) => [...root.querySelectorAll(".xterm-rows > div")].map((row) => row.textContent ?? "");

describe("RemotePaneViewer", () => {
  it("a view-only stream: LIVE, asks for a repaint, takes the owner's size and output, sends no input", async () => {
    const { channel, heard } = await ownerSide("v-1");
    const { container } = render(<RemotePaneViewer streamId="v-1" focused={false} interactive={false} from="brook" />);
    expect(container.querySelector(".remote-pane-badge")?.textContent).toBe("LIVE");
    expect(container.firstElementChild?.className).toBe("terminal-pane remote-pane");
    await until(() => heard.some(([name]) => name === "ready"), "the viewer's ready");
    const [, sender, data] = heard.find(([name]) => name === "ready")!;
    expect(sender).toBe("ada");
    expect(typeof (data as { at: unknown }).at).toBe("number");

    await channel.publish("dims", { cols: 50, rows: 12 });
    await intruder.channels.get("quorvane:stream:v-1").publish("dims", { cols: 300, rows: 100 });
    await channel.publish("data", new TextEncoder().encode("hello from brook\r\n"));
    await until(() => rows(container).some((row) => row.includes("hello from brook")), "the output is shown");
    expect(rows(container)).toHaveLength(12);

    const textarea = container.querySelector("textarea")!;
    act(() => void textarea.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 13, bubbles: true, cancelable: true })));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(heard.filter(([name]) => name === "input")).toEqual([]);
  });

  it("a co-pilot stream: SHARED, focused, typed keys go to the owner as input; unmounting detaches", async () => {
    const { heard } = await ownerSide("v-2");
    const { container, unmount } = render(<RemotePaneViewer streamId="v-2" focused interactive from="brook" />);
    expect(container.querySelector(".remote-pane-badge")?.textContent).toBe("SHARED");
    expect(container.firstElementChild?.className).toBe("terminal-pane remote-pane focused");
    await until(() => heard.some(([name]) => name === "ready"), "the viewer's ready");
    const textarea = container.querySelector("textarea")!;
    act(() => void textarea.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 13, bubbles: true, cancelable: true })));
    await until(() => heard.some(([name]) => name === "input"), "the typed key");
    expect(heard.filter(([name]) => name === "input")).toEqual([["input", "ada", { text: "\r" }]]);

    const viewing: RealtimeChannel = getAblyClient()!.channels.get("quorvane:stream:v-2");
    unmount();
    await until(() => viewing.state === "detached", "the channel detaches");
  });
});

describe("viewer inputs", () => {
  it.each([
    [{ cols: 80, rows: 24 }, { cols: 80, rows: 24 }],
    [{ cols: 80.4, rows: 23.6 }, { cols: 80, rows: 24 }],
    [{ cols: 1000, rows: 500 }, { cols: 1000, rows: 500 }],
    [{ cols: 100000, rows: 24 }, null],
    [{ cols: 0, rows: 24 }, null],
    [{ cols: "80", rows: 24 }, null],
    [null, null],
  ])("size %j", (data, size) => expect(streamSize(data)).toEqual(size));

  it.each([
    ["short", "ls\r", 4096, ["ls\r"]],
    ["exactly the bound", "a".repeat(4), 4, ["aaaa"]],
    ["longer", "abcdefghij", 4, ["abcd", "efgh", "ij"]],
    ["a surrogate pair at the edge", "abc😀d", 4, ["abc", "😀d"]],
    ["empty", "", 4, []],
  ])("pieces of %s text", (_what, text, max, pieces) => expect(inputPieces(text, max)).toEqual(pieces));
});
