import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { DiffDialog, DiffView, nearestBlock } from "./DiffView";

const twoFiles =
  "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n" +
  "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-x\n+y\n";

let ipc: FakePageLibrary;
beforeEach(() => {
  ipc = installFakePageLibrary();
});
afterEach(cleanup);

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

describe("nearestBlock", () => {
  it.each([
    [[0, 100, 200], 0, 0],
    [[-150, -20, 300], 0, 1],
    [[-50, 50], 0, 0], // a tie goes to the first in file order
    [[500], 0, 0],
  ])("blocks at %j with the area's top at %i: %i", (tops, top, expected) => expect(nearestBlock(tops, top)).toBe(expected));
});

describe("DiffView", () => {
  it("marks the file whose block reaches the top of the area as the area scrolls", async () => {
    render(<DiffView load={() => Promise.resolve(twoFiles)} />);
    await settle();
    const area = document.querySelector(".diff-area") as HTMLElement;
    const [first, second] = [...document.querySelectorAll<HTMLElement>(".diff-file")];
    area.getBoundingClientRect = () => ({ top: 100 }) as DOMRect;
    first.getBoundingClientRect = () => ({ top: -200 }) as DOMRect;
    second.getBoundingClientRect = () => ({ top: 110 }) as DOMRect;
    fireEvent.scroll(area);
    expect(screen.getByTitle("b.txt").className).toBe("active");
    expect(screen.getByTitle("a.txt").className).toBe("");
  });

  it("offers the diff's page on GitHub beside the totals and after a failure", async () => {
    ipc.answer("plugin:opener|open_url", () => null);
    const { unmount } = render(<DiffView load={() => Promise.resolve(twoFiles)} externalUrl="https://github.com/o/r/pull/3/files" />);
    await settle();
    fireEvent.click(screen.getByText("open on GitHub ↗"));
    unmount();
    render(<DiffView load={() => Promise.reject(new Error("diff is too large to load here"))} externalUrl="https://github.com/o/r/pull/3/files" />);
    await settle();
    expect(screen.getByText(/couldn't load diff — diff is too large to load here/)).toBeTruthy();
    fireEvent.click(screen.getByText("Open on GitHub instead"));
    expect(ipc.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([
      { url: "https://github.com/o/r/pull/3/files" },
      { url: "https://github.com/o/r/pull/3/files" },
    ]);
  });

  it("has no GitHub buttons for a local diff", async () => {
    render(<DiffView load={() => Promise.resolve(twoFiles)} />);
    await settle();
    expect(screen.queryByText("open on GitHub ↗")).toBeNull();
  });
});

describe("DiffDialog", () => {
  it("keeps focus inside while open and gives it back on closing", async () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const onClose = vi.fn();
    const { unmount } = render(<DiffDialog eyebrow="VESPER" title="main" load={() => Promise.resolve(twoFiles)} onClose={onClose} />);
    await settle();
    const dialog = screen.getByRole("dialog", { name: "main" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const focusable = [...dialog.querySelectorAll<HTMLElement>("button, [tabindex]:not([tabindex='-1'])")];
    focusable.at(-1)!.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(focusable[0]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
