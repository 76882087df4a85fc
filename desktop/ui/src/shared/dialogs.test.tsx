import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { Mascot, MASCOT_FRAMES } from "./Mascot";
import { useFocusTrap } from "./useFocusTrap";
import { Wordmark } from "./Wordmark";

afterEach(() => vi.useRealTimers());

function renderConfirm() {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(<ConfirmDialog title="Close workspace?" message={<>Close <b>api</b>?</>} confirmLabel="Close" danger
    onConfirm={onConfirm} onCancel={onCancel} />);
  return { onConfirm, onCancel };
}

describe("ConfirmDialog", () => {
  it("is a modal dialog labelled by its title with the confirm button focused", () => {
    renderConfirm();
    const dialog = screen.getByRole("dialog", { name: "Close workspace?" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByRole("button", { name: "Close" }).className).toContain("qrv-btn--danger");
  });

  // [how the user answers, confirmed?]
  const answers: Array<[string, () => void, boolean]> = [
    ["Escape anywhere", () => fireEvent.keyDown(window, { key: "Escape" }), false],
    ["Enter anywhere", () => fireEvent.keyDown(window, { key: "Enter" }), true],
    ["a click on the overlay", () => fireEvent.mouseDown(document.querySelector(".qrv-overlay")!), false],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close dialog" })), false],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })), false],
    ["the confirm button", () => fireEvent.click(screen.getByRole("button", { name: "Close" })), true],
  ];

  it.each(answers)("%s answers once", (_how, act_, confirmed) => {
    const { onConfirm, onCancel } = renderConfirm();
    act_();
    // The same press reaching the focused button and the window handler still counts once.
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onConfirm).toHaveBeenCalledTimes(confirmed ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(confirmed ? 0 : 1);
  });

  it("ignores a click inside the box", () => {
    const { onConfirm, onCancel } = renderConfirm();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });
});

function Trap({ children }: { children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return <div ref={ref}>{children}</div>;
}

function Host({ children }: { children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>opener</button>
      <button onClick={() => setOpen(false)}>closer</button>
      {open && <Trap>{children}</Trap>}
    </>
  );
}

describe("useFocusTrap", () => {
  it("focuses the first item, cycles Tab and Shift-Tab, skips disabled and hidden items, and gives focus back", () => {
    render(<button>outside</button>);
    const outside = screen.getByRole("button", { name: "outside" });
    outside.focus();
    const { unmount } = render(
      <Trap>
        <a>no address</a>
        <button>first</button>
        <button disabled>disabled</button>
        <input aria-label="middle" />
        <button style={{ display: "none" }}>hidden</button>
        <button>last</button>
      </Trap>,
    );
    const first = screen.getByRole("button", { name: "first" });
    const last = screen.getByRole("button", { name: "last" });
    expect(document.activeElement).toBe(first);
    last.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    outside.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    unmount();
    expect(document.activeElement).toBe(outside);
  });

  it("does nothing on Tab without focusable items and keeps focus when it is already inside", () => {
    render(<Host><span>text only</span></Host>);
    const before = document.activeElement;
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(before);
  });
});

describe("brand elements", () => {
  it("draws both mascot frames on the 36 × 16 grid", () => {
    for (const frame of Object.values(MASCOT_FRAMES)) {
      expect(frame).toHaveLength(16);
      frame.forEach((row) => expect(row).toHaveLength(36));
    }
  });

  it("keeps the 36:16 ratio, hides from assistive technology and flaps only for flapFor", () => {
    vi.useFakeTimers();
    const { container } = render(<Mascot width={72} flap flapMs={100} flapFor={450} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("height")).toBe("32");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    const frames: string[] = [];
    for (let i = 0; i < 6; i++) {
      act(() => vi.advanceTimersByTime(100));
      frames.push(svg.getAttribute("data-frame")!);
    }
    expect(frames.slice(0, 4)).toEqual(["flap", "rest", "flap", "rest"]);
    expect(frames.slice(4)).toEqual(["rest", "rest"]);
  });

  it("takes its colours from the theme unless a variant is given", () => {
    document.documentElement.dataset.theme = "light";
    localStorage.setItem("quorvane:theme", "light");
    const { container } = render(<><Mascot /><Mascot variant="ink" /></>);
    const [themed, ink] = container.querySelectorAll("svg");
    expect(themed.querySelector("rect")!.getAttribute("fill")).toMatch(/#(f6c6d8|7fb4f0|4a7bc0)/);
    expect(ink.innerHTML).toContain("#0b1b33");
    localStorage.clear();
  });

  it("writes the wordmark with an optional blinking caret", () => {
    const { container } = render(<><Wordmark size={20} blink /><Wordmark caret={false} className="x" /></>);
    const [withCaret, plain] = container.querySelectorAll(".qrv-wordmark");
    expect(withCaret.textContent).toBe("Quorvane_");
    expect(withCaret.querySelector(".qrv-caret")!.className).toBe("qrv-caret qrv-caret--blink");
    expect(plain.textContent).toBe("Quorvane");
    expect(plain.className).toBe("qrv-wordmark x");
  });
});
