// Display colours of workspaces, by their position in the list.
export const ACCENT_PALETTE = ["#7fb4f0", "#6ecd9c", "#f4d49b", "#ffb59e", "#c9a2ff", "#8fdde8", "#f6c6d8", "#ff6b7a"];

export const accentForPosition = (index: number) => ACCENT_PALETTE[index % ACCENT_PALETTE.length];
