// Interface scale: four steps that zoom the chrome and size the terminal text together.

export type ScaleId = "sm" | "md" | "lg" | "xl";

export const SCALE_STEPS: ReadonlyArray<{ id: ScaleId; label: string; factor: number }> = [
  { id: "sm", label: "Small", factor: 1 },
  { id: "md", label: "Medium", factor: 1.08 },
  { id: "lg", label: "Large", factor: 1.23 },
  { id: "xl", label: "Extra Large", factor: 1.38 },
];

const kScaleKey = "quorvane:ui-scale";
const kChangedEvent = "quorvane:ui-scale-changed";
const kTerminalBasePx = 13;

export function currentScale(): ScaleId {
  const value = localStorage.getItem(kScaleKey);
  return SCALE_STEPS.find((step) => step.id === value)?.id ?? "md";
}

export function scaleFactor(id: string): number {
  return SCALE_STEPS.find((step) => step.id === id)?.factor ?? 1;
}

export function applyScale(id: ScaleId): void {
  document.documentElement.style.setProperty("--ui-scale", String(scaleFactor(id)));
  localStorage.setItem(kScaleKey, id);
  window.dispatchEvent(new CustomEvent(kChangedEvent, { detail: id }));
}

export function stepScale(delta: number): ScaleId {
  const index = Math.max(
    0,
    SCALE_STEPS.findIndex((step) => step.id === currentScale()),
  );
  const next = SCALE_STEPS[Math.min(SCALE_STEPS.length - 1, Math.max(0, index + delta))].id;
  applyScale(next);
  return next;
}

export function onScaleChange(callback: (id: ScaleId) => void): () => void {
  const listener = (event: Event) => callback((event as CustomEvent<ScaleId>).detail);
  window.addEventListener(kChangedEvent, listener);
  return () => window.removeEventListener(kChangedEvent, listener);
}

// Terminal text follows the scale: 13, 14, 16 or 18 px.
export function terminalFontSize(id: string = currentScale()): number {
  return Math.round(kTerminalBasePx * scaleFactor(id));
}
