import { useEffect, type RefObject } from "react";

const kFocusable = [
  "a[href]",
  "button:not([disabled])",
  "textarea:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function isVisible(element: HTMLElement): boolean {
  if (element.hidden) return false;
  const style = window.getComputedStyle(element);
  return style.display !== "none" && style.visibility !== "hidden";
}

export function focusableIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(kFocusable)].filter(
    (element) => isVisible(element) && !(element.tagName === "A" && !element.getAttribute("href")),
  );
}

// Keeps keyboard focus inside a dialog box while it is open and gives it back when it closes.
export function useFocusTrap(boxRef: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    const box = boxRef.current;
    if (!active || !box) return;
    const before = document.activeElement as HTMLElement | null;
    if (!box.contains(document.activeElement)) focusableIn(box)[0]?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const items = focusableIn(box);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const current = document.activeElement as HTMLElement | null;
      const inside = current !== null && box.contains(current);
      if (!inside) {
        event.preventDefault();
        first.focus();
      } else if (!event.shiftKey && current === last) {
        event.preventDefault();
        first.focus();
      } else if (event.shiftKey && current === first) {
        event.preventDefault();
        last.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      if (before && document.contains(before)) before.focus();
    };
  }, [boxRef, active]);
}
