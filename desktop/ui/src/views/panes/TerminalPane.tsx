// One live agent pane's terminal: output from the pane's channel, keystrokes back
// with send_input, and the pseudo-terminal kept at the size of the visible grid.
import { memo, useEffect, useRef } from "react";
import { Terminal, type IDisposable, type ILink, type ILinkProvider } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import * as api from "../../api";
import { subscribe } from "../../api/events";
import { effectiveTheme, onThemeChange } from "../../theme/theme";
import { terminalPalette, TERMINAL_FONT_FAMILY } from "../../theme/palettes";
import { edgeBackground } from "./terminalEdge";
import { onScaleChange, terminalFontSize } from "../../theme/scale";
import {
  clearPaneSelection,
  copyText,
  feedPaneLine,
  peekReplay,
  registerTerminal,
  registerTracker,
  unregisterTerminal,
  unregisterTracker,
} from "../../model/paneRegistry";
import { findFilePaths, matchRange, openFileLink } from "./fileLinks";
import { showPanePill, stagePastedImages } from "../../flows/imageStaging";
import { openUrl } from "../../api/shellOps";
import { paneSharing } from "./paneSharing";
import { fireAndForget } from "../../api/errors";
import { feedTerminal } from "./terminalFeed";

export interface TerminalPaneProps {
  paneId: string;
  focused: boolean;
  visible: boolean;
  onIntentCaptured?: (paneId: string, line: string) => void;
  broadcastGroup?: string[] | null;
}

export const kRestoredBanner =
  "\r\n\x1b[2m──────────  previous session restored  ──────────\x1b[0m\r\n";

export function exitLine(code: number): string {
  return `\r\n\x1b[2m[process exited with code ${code}]\x1b[0m\r\n`;
}

const encoder = new TextEncoder();
const SHIFT_ENTER = "\x1b[13;2u";

function atBottom(term: Terminal): boolean {
  const buf = term.buffer.active;
  return buf.viewportY >= buf.baseY - 1;
}

function fitKeepingBottom(term: Terminal, fit: FitAddon): void {
  const bottom = atBottom(term);
  try {
    fit.fit();
  } catch {
    return;
  }
  if (bottom) term.scrollToBottom();
}

/**
 * How long the focused terminal's cursor blinks after the last key, click or focus; then it stays lit, as
 * GTK's own text fields do (its cursor-blink-timeout). The web view repaints the page on every frame of a
 * blink, so an endless one would keep a core busy while every agent rests.
 */
export const kCursorBlinkMs = 10_000;

/**
 * Marks `host` "cursor-at-rest" (a steady cursor) kCursorBlinkMs after each sign of the user there. A
 * class rather than the terminal's option: the program in the pane may ask for a blinking cursor itself.
 */
function blinkWhileActive(host: HTMLElement): IDisposable {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const rest = () => {
    timer = null;
    host.classList.add("cursor-at-rest");
  };
  const wake = () => {
    host.classList.remove("cursor-at-rest");
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(rest, kCursorBlinkMs);
  };
  const events = ["keydown", "focusin", "pointerdown"] as const;
  for (const name of events) host.addEventListener(name, wake, true);
  rest();
  return {
    dispose: () => {
      for (const name of events) host.removeEventListener(name, wake, true);
      if (timer !== null) clearTimeout(timer);
    },
  };
}

type KeyChord = Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey" | "altKey">;

/** Shift+Enter is typed input: it goes where typed keys go, the broadcast group included. */
function isShiftEnter(e: KeyChord): boolean {
  return e.key === "Enter" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey;
}

/**
 * Keys the terminal would send wrongly for the agents: Shift+Enter is a new line in their prompts, where
 * plain CR would submit it. It goes as the key report "CSI 13;2u", which every agent reads as Shift+Enter;
 * ESC CR (what Alt+Enter sends) is a new line for some of them but submits the prompt in others.
 * Ctrl+Shift+Backspace/Left/Right stand in for the line editing shortcuts of macOS.
 */
export function specialKeyBytes(e: KeyChord): number[] | null {
  if (isShiftEnter(e)) return [...encoder.encode(SHIFT_ENTER)];
  const mac = /Mac/.test(navigator.platform);
  const command = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && e.shiftKey && !e.metaKey;
  if (!command || e.altKey) return null;
  if (e.key === "Backspace") return [0x15];
  if (e.key === "ArrowLeft") return [0x01];
  if (e.key === "ArrowRight") return [0x05];
  return null;
}

/**
 * A pane's shell clears the screen and the scrollback before it starts the agent, which would wipe the
 * output replayed above it. Until that first clear has passed, erasing the screen moves it into the
 * scrollback, and the one scrollback erase is dropped.
 */
function keepReplayThroughLaunchClear(term: Terminal): IDisposable {
  term.options.scrollOnEraseInDisplay = true;
  const guard = term.parser.registerCsiHandler({ final: "J" }, (params) => {
    if (params[0] !== 3) return false;
    term.options.scrollOnEraseInDisplay = false;
    guard.dispose();
    return true;
  });
  return guard;
}

function filePathLinks(term: Terminal, y: number): ILink[] {
  const buf = term.buffer.active;
  let start = y - 1;
  while (start > 0 && buf.getLine(start)?.isWrapped) start -= 1;
  let text = "";
  for (let row = start; row < buf.length; row++) {
    const line = buf.getLine(row);
    if (!line) break;
    const last = !buf.getLine(row + 1)?.isWrapped;
    text += line.translateToString(last);
    if (last) break;
  }
  return findFilePaths(text).map((m) => ({
    text: m.text,
    range: matchRange(m, start, term.cols),
    activate: (event: MouseEvent, linkText: string) => {
      event.preventDefault();
      openFileLink(linkText).catch((e) => console.error("file link: failed to open " + linkText, e));
    },
  }));
}

function TerminalPaneImpl({ paneId, focused, visible, onIntentCaptured, broadcastGroup }: TerminalPaneProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<{ term: Terminal; fit: FitAddon } | null>(null);
  // Read by long-lived handlers, so they see the latest props without re-mounting the terminal.
  const live = useRef({ focused, visible, onIntentCaptured, broadcastGroup });
  live.current = { focused, visible, onIntentCaptured, broadcastGroup };

  useEffect(() => {
    const host = hostRef.current!;
    let disposed = false;
    // xterm.js's own DOM renderer: under this web view the WebGL addon draws a flood several times slower
    // (bench_page's terminal_renderer_* figures), and the DOM renderer needs nothing that can be missing.
    const term = new Terminal({
      fontFamily: TERMINAL_FONT_FAMILY,
      fontSize: terminalFontSize(),
      lineHeight: 1.2,
      cursorBlink: true,
      cursorStyle: "bar",
      cursorWidth: 2,
      allowProposedApi: true,
      scrollback: 500,
      overviewRuler: { width: 0 },
      theme: terminalPalette(effectiveTheme()),
      rightClickSelectsWord: false,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(
      new WebLinksAddon((event, uri) => {
        event.preventDefault();
        fireAndForget(openUrl(uri), "opening the link");
      }),
    );
    const linkProvider: ILinkProvider = { provideLinks: (y, cb) => cb(filePathLinks(term, y)) };
    const disposables: IDisposable[] = [term.registerLinkProvider(linkProvider)];
    registerTerminal(paneId, term);
    termRef.current = { term, fit };
    const tracker = registerTracker(paneId);

    const sendTyped = (data: string) => {
      const bytes = encoder.encode(data);
      const group = live.current.broadcastGroup;
      const targets = group && group.length > 0 ? group : [paneId];
      for (const target of targets) {
        fireAndForget(api.sendInput(target, bytes), "send_input");
        if (target !== paneId) feedPaneLine(target, data);
      }
      const line = tracker.feed(data);
      if (line) live.current.onIntentCaptured?.(paneId, line);
    };
    disposables.push(
      term.onData(sendTyped),
      term.onResize(({ rows, cols }) => {
        fireAndForget(api.resizePty(paneId, rows, cols), "resize_pty");
        paneSharing.recordDims(paneId, cols, rows);
        paneSharing.publishDims(paneId, cols, rows);
      }),
    );

    const onPaste = (e: ClipboardEvent) => {
      const files = [...(e.clipboardData?.items ?? [])]
        .filter((i) => i.kind === "file" && i.type.startsWith("image/"))
        .map((i) => i.getAsFile())
        .filter((f): f is File => f !== null);
      if (files.length === 0) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      void stagePastedImages(paneId, files);
    };
    let armed = false;
    const onPointerDown = (e: PointerEvent) => {
      if (e.button === 0) armed = true;
    };
    const onPointerUp = () => {
      if (!armed) return;
      armed = false;
      const { focused: f, visible: v } = live.current;
      const sel = term.getSelection();
      if (f && v && sel) copyText(sel).catch(() => showPanePill(paneId, "copy failed", true));
    };
    host.addEventListener("paste", onPaste, true);
    host.addEventListener("pointerdown", onPointerDown);
    window.addEventListener("pointerup", onPointerUp);
    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== "keydown") return true;
      const bytes = specialKeyBytes(e);
      if (bytes === null) return true;
      e.preventDefault();
      if (isShiftEnter(e)) {
        sendTyped(SHIFT_ENTER);
        return false;
      }
      // The line-editing keys act on this pane's own prompt only.
      api.sendInput(paneId, bytes).catch((err) => console.error("send_input failed", err));
      tracker.feed(String.fromCharCode(...bytes));
      return false;
    });

    term.open(host);
    disposables.push(blinkWhileActive(host));
    fitKeepingBottom(term, fit);
    // A fit that lands on the terminal's starting size fires no resize, and a shared pane's redraw waits
    // for a known size: record the first one here.
    paneSharing.recordDims(paneId, term.cols, term.rows);
    const refit = () => {
      fitKeepingBottom(term, fit);
      term.refresh(0, term.rows - 1);
    };
    document.fonts?.load(`${term.options.fontSize}px Hack`).then(refit, refit);

    const replay = peekReplay(paneId);
    if (replay) {
      term.write(replay);
      // The replay holds the clear of its own run's launch: the guard waits for the new run's.
      term.write(kRestoredBanner, () => disposables.push(keepReplayThroughLaunchClear(term)));
    }

    const feed = feedTerminal(
      paneId,
      term,
      () => live.current.focused && live.current.visible,
      (bottom) => bottom && term.scrollToBottom(),
    );
    let unsubscribe: (() => void) | null = null;
    api
      .subscribePaneOutput(
        paneId,
        (bytes) => {
          paneSharing.publishBytes(paneId, bytes);
          feed.push(bytes);
        },
        true,
      )
      .then(
        (off) => {
          if (disposed) return off();
          unsubscribe = off;
          // A one-row nudge and back makes the agent redraw into the newly attached view.
          const back = () => fireAndForget(api.resizePty(paneId, term.rows, term.cols), "resize_pty");
          fireAndForget(api.resizePty(paneId, term.rows + 1, term.cols).finally(back), "resize_pty");
        },
        (e) => console.error("subscribe_pane_output failed", e),
      );
    const stopExit = subscribe(api.onPtyExit(paneId, (code) => feed.push(exitLine(code))));

    const observer = new ResizeObserver(() => fitKeepingBottom(term, fit));
    observer.observe(host);
    // The strips right of the last column and under the last row show the host, so it wears the
    // background the program painted at the screen's edge (the terminal's own when it painted none).
    let palette = terminalPalette(effectiveTheme());
    let edge = "";
    const paintEdge = () => {
      const colour = edgeBackground(term, palette);
      if (colour !== edge) host.style.background = edge = colour;
    };
    paintEdge();
    disposables.push(term.onRender(paintEdge));
    const stopTheme = onThemeChange((id) => {
      palette = terminalPalette(id);
      term.options.theme = palette;
      paintEdge();
    });
    const stopScale = onScaleChange((id) => {
      term.options.fontSize = terminalFontSize(id);
      fitKeepingBottom(term, fit);
    });

    return () => {
      disposed = true;
      observer.disconnect();
      host.removeEventListener("paste", onPaste, true);
      host.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("pointerup", onPointerUp);
      stopTheme();
      stopScale();
      unsubscribe?.();
      stopExit();
      unregisterTracker(paneId, tracker);
      unregisterTerminal(paneId, term);
      feed.dispose();
      disposables.forEach((d) => d.dispose());
      termRef.current = null;
      term.dispose();
    };
  }, [paneId]);

  useEffect(() => {
    if (focused && visible) termRef.current?.term.focus();
  }, [focused, visible]);

  useEffect(() => {
    const t = termRef.current;
    if (!t) return;
    if (!visible) {
      clearPaneSelection(paneId);
      return;
    }
    const frame = requestAnimationFrame(() => {
      try {
        fitKeepingBottom(t.term, t.fit);
        t.term.refresh(0, t.term.rows - 1);
      } catch {
        // A terminal that cannot be measured yet is fitted on the next size change.
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, paneId]);

  return <div ref={hostRef} className="terminal-host" style={{ width: "100%", height: "100%" }} />;
}

export const TerminalPane = memo(TerminalPaneImpl);
