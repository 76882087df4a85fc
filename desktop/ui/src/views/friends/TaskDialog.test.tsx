import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TaskDialog } from "./TaskDialog";

function open() {
  const onSend = vi.fn();
  const onClose = vi.fn();
  render(<TaskDialog toLogin="ann" toAvatar="https://example.com/a.png" onSend={onSend} onClose={onClose} />);
  const text = screen.getByPlaceholderText("What should their agent work on?") as HTMLTextAreaElement;
  return { onSend, onClose, text };
}

describe("task dialog", () => {
  it("opens for the friend with the text area focused", () => {
    const { text } = open();
    expect(screen.getByRole("dialog", { name: "Send task to ann" })).toBeTruthy();
    expect(screen.getByText("HANDOFF")).toBeTruthy();
    expect(screen.getByText("⌘↵ to send")).toBeTruthy();
    expect(document.activeElement).toBe(text);
  });

  it.each([{ ctrlKey: true }, { metaKey: true }])("sends the trimmed text once on Enter with %o, then closes", (mod) => {
    const { onSend, onClose, text } = open();
    fireEvent.change(text, { target: { value: "  fix the flaky test\n" } });
    fireEvent.keyDown(text, { key: "Enter", ...mod });
    fireEvent.keyDown(text, { key: "Enter", ...mod });
    expect(onSend.mock.calls).toEqual([["fix the flaky test"]]);
    expect(onClose).toHaveBeenCalled();
  });

  it("never sends a prompt of blanks", () => {
    const { onSend, onClose, text } = open();
    fireEvent.change(text, { target: { value: " \n\t " } });
    fireEvent.keyDown(text, { key: "Enter", ctrlKey: true });
    const send = screen.getByRole("button", { name: "Send task" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(send);
    expect(onSend).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a plain Enter writes a new line rather than sending", () => {
    const { onSend, text } = open();
    fireEvent.change(text, { target: { value: "one" } });
    fireEvent.keyDown(text, { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["a click outside", () => fireEvent.mouseDown(document.querySelector(".qrv-overlay")!)],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
  ])("%s closes without sending", (_, close) => {
    const { onSend, onClose, text } = open();
    fireEvent.change(text, { target: { value: "half a thought" } });
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSend).not.toHaveBeenCalled();
  });

  it("keeps Tab inside the dialog", () => {
    open();
    const send = screen.getByRole("button", { name: "Send task" });
    fireEvent.change(screen.getByPlaceholderText("What should their agent work on?"), { target: { value: "x" } });
    send.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByPlaceholderText("What should their agent work on?"));
  });
});
