// Where the terminal view hands its output and sizes to pane sharing. Sharing itself
// arrives with the collaboration views; until one installs itself these do nothing.

export interface PaneSharing {
  publishBytes(paneId: string, bytes: Uint8Array): void;
  recordDims(paneId: string, cols: number, rows: number): void;
  publishDims(paneId: string, cols: number, rows: number): void;
}

export const paneSharing: PaneSharing = {
  publishBytes: () => {},
  recordDims: () => {},
  publishDims: () => {},
};

export function installPaneSharing(impl: PaneSharing): void {
  Object.assign(paneSharing, impl);
}
