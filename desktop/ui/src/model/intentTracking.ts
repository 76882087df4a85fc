// Labels each pane with what its agent is working on, from the prompts the user submits there: a
// substantive prompt is shown at once, and 1200 ms after the last prompt the claude tool's summary of
// the recent ones replaces it. Of two summary requests of one pane that overlap, the newer one wins.
import type { PaneModel } from "./records";

export const kIntentDebounceMs = 1200;
const kRecentPrompts = 5;
const kPromptHistoryMax = 25;
const kModelNameMax = 24;

const kModelSwitch = /^\/models?\b\s*(\S.*)$/;
const kNavigation = /^(ls|cd|pwd|clear|exit|q|quit|status|help|which|echo|cat|git (status|checkout|switch|log|diff|pull|push|stash|branch|fetch))\b/i;

/** A prompt worth showing as a label: three characters or more, not a slash command, not a one-off command. */
export function isSubstantive(prompt: string): boolean {
  const text = prompt.trim();
  return text.length >= 3 && !text.startsWith("/") && !kNavigation.test(text);
}

/** The model name of a "/model NAME" prompt, cut to 24 characters; null for any other prompt. */
export function modelSwitch(prompt: string): string | null {
  const match = kModelSwitch.exec(prompt.trim());
  return match ? [...match[1].trim()].slice(0, kModelNameMax).join("") : null;
}

export interface IntentDeps {
  /** Changes the pane's record and saves its workspace. */
  updatePane: (paneId: string, edit: (pane: PaneModel) => PaneModel) => void;
  pane: (paneId: string) => PaneModel | undefined;
  summarize: (text: string) => Promise<string | null>;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface PaneIntent {
  recent: string[];
  history: string[] | null; // null until the pane's saved history is taken over
  timer: unknown;
  request: number; // the newest summary request; older answers are dropped
}

export class IntentTracker {
  private readonly panes = new Map<string, PaneIntent>();
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly deps: IntentDeps) {
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  capture(paneId: string, prompt: string): void {
    const pane = this.deps.pane(paneId);
    if (!pane) return;
    const model = modelSwitch(prompt);
    if (model !== null) {
      this.deps.updatePane(paneId, (p) => ({ ...p, model }));
      return;
    }
    const state = this.state(paneId);
    state.recent = [...state.recent, prompt].slice(-kRecentPrompts);
    const intentRaw = state.recent.join(" → ");
    const label = pane.intent || (isSubstantive(prompt) ? prompt : undefined);
    const history = state.history ?? [...(pane.promptHistory ?? [])];
    if (history[history.length - 1] !== prompt) history.push(prompt);
    state.history = history.slice(-kPromptHistoryMax);
    const promptHistory = [...state.history];
    this.deps.updatePane(paneId, (p) => ({ ...p, intent: label, intentRaw, promptHistory }));

    if (state.timer !== undefined) this.clearTimer(state.timer);
    state.timer = this.setTimer(() => this.summarize(paneId, intentRaw), kIntentDebounceMs);
  }

  reset(paneId: string): void {
    const state = this.panes.get(paneId);
    if (state?.timer !== undefined) this.clearTimer(state.timer);
    this.panes.delete(paneId);
    this.deps.updatePane(paneId, ({ intent: _i, intentRaw: _r, promptHistory: _h, ...rest }) => rest);
  }

  private state(paneId: string): PaneIntent {
    let state = this.panes.get(paneId);
    if (!state) {
      state = { recent: [], history: null, timer: undefined, request: 0 };
      this.panes.set(paneId, state);
    }
    return state;
  }

  private summarize(paneId: string, intentRaw: string): void {
    const state = this.panes.get(paneId);
    if (!state) return;
    state.timer = undefined;
    if (state.recent.length === 0) return;
    const request = ++state.request;
    this.deps.summarize(state.recent.join("\n")).then(
      (label) => {
        // A reset pane, or a newer request started meanwhile: this answer is stale.
        if (!label || this.panes.get(paneId) !== state || state.request !== request) return;
        this.deps.updatePane(paneId, (p) => ({ ...p, intent: label, intentRaw }));
      },
      () => {},
    );
  }
}
