import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { syncGroundingHooks } from "./graphHookSync";
import { FakePageLibrary, installFakePageLibrary } from "../testing/fakePageLibrary";

let ipc: FakePageLibrary;

beforeEach(() => {
  localStorage.clear();
  ipc = installFakePageLibrary();
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("grounding hook sync", () => {
  it("applies the switch at start and on every change, with the trimmed custom URL or the default", async () => {
    ipc.answer("graph_ground_hook", () => Promise.reject("no quorvane-mcp"));
    const stop = syncGroundingHooks();
    localStorage.setItem("quorvane:graph-enabled", "1");
    localStorage.setItem("quorvane:graph-url", "  postgres://team.example/kg  ");
    window.dispatchEvent(new Event("quorvane:graph-enabled-changed"));
    localStorage.setItem("quorvane:graph-url", "   ");
    window.dispatchEvent(new Event("quorvane:graph-enabled-changed"));
    stop();
    window.dispatchEvent(new Event("quorvane:graph-enabled-changed"));
    await settle();
    expect(ipc.calls("graph_ground_hook").map((call) => call.args)).toEqual([
      { enable: false, kgUrl: null },
      { enable: true, kgUrl: "postgres://team.example/kg" },
      { enable: true, kgUrl: null },
    ]);
  });
});
