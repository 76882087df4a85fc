// The speech-model download of this window, kept outside the settings section so that it outlives the
// section: leaving the Voice tab and coming back shows the running download instead of offering a second
// one, which the back end would refuse.
//
//   modelDownload.start();                 // no-op while one runs
//   modelDownload.state();                 // { running, progress, error, finished }
//   modelDownload.subscribe(listener)      // returns its disposer
import { voiceDownloadModel } from "../../api/commands";
import { onVoiceDownloadProgress } from "../../api/events";
import { messageOf } from "../../api/errors";
import type { DownloadProgress } from "../../api/records";

export interface ModelDownloadState {
  running: boolean;
  progress: DownloadProgress | null;
  error: string | null; // of the last download that failed, until the next starts
  finished: number; // downloads that succeeded in this window
}

class ModelDownload {
  private current: ModelDownloadState = { running: false, progress: null, error: null, finished: 0 };
  private readonly listeners = new Set<() => void>();

  state = (): ModelDownloadState => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  start(): void {
    if (this.current.running) return;
    this.update({ running: true, progress: null, error: null });
    const unlisten = onVoiceDownloadProgress((progress) => {
      if (this.current.running) this.update({ progress });
    });
    voiceDownloadModel()
      .then(
        () => this.update({ running: false, finished: this.current.finished + 1 }),
        (e) => this.update({ running: false, error: messageOf(e) || "Failed to download model" }),
      )
      .finally(() => void unlisten.then((dispose) => dispose()).catch(() => undefined));
  }

  private update(change: Partial<ModelDownloadState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}

export const modelDownload = new ModelDownload();
