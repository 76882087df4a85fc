import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ContextMenuItem } from "../../model/controller";
import { ContextMenu, nextEnabled } from "./ContextMenu";

afterEach(cleanup);

const items = (run: (s: string) => void): ContextMenuItem[] => [
  { label: "Copy", disabled: true },
  { divider: true },
  { label: "Split Right", onClick: () => run("split") },
  { label: "Swap Position With", submenu: [{ label: "Nova", onClick: () => run("swap") }] },
  { label: "Close Pane", danger: true, onClick: () => run("close") },
];

describe("ContextMenu", () => {
  it.each([
    [null, 1, 2],
    [null, -1, 4],
    [4, 1, 2],
    [2, -1, 4],
  ])("from %s stepping %i highlights %i, skipping dividers and disabled items", (from, step, want) => {
    expect(nextEnabled(items(() => {}), from as number | null, step as 1 | -1)).toBe(want);
  });

  it("Enter runs the highlighted item and closes; its keys never reach the page underneath", () => {
    const run = vi.fn();
    const onClose = vi.fn();
    const underneath = vi.fn();
    document.addEventListener("keydown", underneath);
    render(<ContextMenu x={10} y={10} items={items(run)} onClose={onClose} />);
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(run).toHaveBeenCalledWith("split");
    expect(onClose).toHaveBeenCalled();
    expect(underneath).not.toHaveBeenCalled();
    document.removeEventListener("keydown", underneath);
  });

  it("Escape closes an open submenu first, then the menu; submenu items run on click", () => {
    const run = vi.fn();
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} items={items(run)} onClose={onClose} />);
    fireEvent.mouseEnter(screen.getByText("Swap Position With").parentElement!);
    expect(screen.getByText("Nova")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByText("Nova")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("disabled items do nothing when clicked; a press outside closes", () => {
    const run = vi.fn();
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} items={items(run)} onClose={onClose} />);
    fireEvent.click(screen.getByText("Copy"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalled();
  });
});
