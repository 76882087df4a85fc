// A page library of our own for tests: records every invoke and listen, answers invokes from a table of
// handlers, and lets a test emit events and channel messages.

import type { IpcChannel, QuorvaneIpc } from "../api/pageLibrary";

export interface Invocation {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export class FakePageLibrary implements QuorvaneIpc {
  readonly invocations: Invocation[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  readonly channels: IpcChannel[] = [];
  readonly windowLabel: string;
  defaults: Record<string, string> = {};
  Channel: new () => IpcChannel;

  constructor(windowLabel = "main") {
    this.windowLabel = windowLabel;
    const channels = this.channels;
    this.Channel = class implements IpcChannel {
      readonly id = channels.length + 1;
      onmessage: (bytes: Uint8Array) => void = () => {};
      constructor() {
        channels.push(this);
      }
      toJSON() {
        return `__CHANNEL__:${this.id}`;
      }
    };
  }

  // Commands without a handler reject the way the shell rejects an unknown command.
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.invocations.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error instanceof Error ? error.message : String(error));
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  }

  private readonly quitHandlers = new Set<() => unknown>();

  onBeforeQuit(handler: () => unknown): () => void {
    this.quitHandlers.add(handler);
    return () => this.quitHandlers.delete(handler);
  }

  /** What the shell does when the user quits: runs the page's handlers and waits for them. */
  async quit(): Promise<void> {
    await Promise.all([...this.quitHandlers].map((handler) => handler()));
  }

  answer(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  calls(cmd: string): Invocation[] {
    return this.invocations.filter((invocation) => invocation.cmd === cmd);
  }

  install(): this {
    window.__QUORVANE_IPC__ = this;
    return this;
  }
}

export function installFakePageLibrary(windowLabel = "main"): FakePageLibrary {
  return new FakePageLibrary(windowLabel).install();
}
