// Whether the page is visible, kept up to date from the document, with listeners told every change.

type Listener = (visible: boolean) => void;

const listeners = new Set<Listener>();
let visible = typeof document === "undefined" ? true : !document.hidden;

if (typeof document !== "undefined") {
  document.addEventListener("visibilitychange", () => {
    visible = !document.hidden;
    [...listeners].forEach((listener) => listener(visible));
  });
}

export function pageVisible(): boolean {
  return visible;
}

export function onPageVisibility(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
