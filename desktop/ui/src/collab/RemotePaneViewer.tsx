// Another user's shared pane, live: a terminal of its own that keeps the owner's size, scaled to fit the
// cell, fed by the stream's output. Asks for a repaint once attached; in a co-pilot session it sends what
// is typed here as the partner's input.
import { memo, useEffect, useRef } from "react";
import { Terminal } from "@xterm/xterm";
import type { InboundMessage } from "ably";
import "@xterm/xterm/css/xterm.css";
import { effectiveTheme, onThemeChange } from "../theme/theme";
import { terminalPalette, TERMINAL_FONT_FAMILY } from "../theme/palettes";
import { getAblyClient } from "./presence";
import { kMaxInputUnits, kStreamPrefix, subscribeToStream } from "./streaming";
import "./remotePane.css";

export interface RemotePaneViewerProps {
  streamId: string;
  focused: boolean;
  interactive: boolean;
  // The owner's client id: with it, output and sizes from anyone else on the channel are ignored.
  from?: string;
}

// Beyond any real screen; a larger size would only make the terminal allocate without end.
const kMaxCols = 1000;
const kMaxRows = 500;
const kRefitDelayMs = 80;

/** A size message's size, or null when it is not one a terminal can take. */
export function streamSize(data: unknown): { cols: number; rows: number } | null {
  const { cols, rows } = (data ?? {}) as { cols?: unknown; rows?: unknown };
  if (typeof cols !== "number" || typeof rows !== "number") return null;
  const c = Math.round(cols);
  const r = Math.round(rows);
  return c >= 1 && c <= kMaxCols && r >= 1 && r <= kMaxRows ? { cols: c, rows: r } : null;
}

/** Typed text in pieces the owner takes, never splitting a surrogate pair. */
export function inputPieces(text: string, max = kMaxInputUnits): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + max);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

/** The scale at which the terminal fills the outer box, or null while either cannot be measured. */
function fitScale(outer: HTMLElement, term: HTMLElement): number | null {
  const width = term.scrollWidth || term.clientWidth;
  const height = term.scrollHeight || term.clientHeight;
  if (!width || !height || !outer.clientWidth || !outer.clientHeight) return null;
  return Math.min(outer.clientWidth / width, outer.clientHeight / height);
}

function RemotePaneViewerImpl({ streamId, focused, interactive, from }: RemotePaneViewerProps) {
  const outerRef = useRef<HTMLDivElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const live = useRef({ interactive });
  live.current = { interactive };

  useEffect(() => {
    const outer = outerRef.current!;
    const inner = innerRef.current!;
    const term = new Terminal({
      scrollback: 1500,
      fontSize: 13,
      fontFamily: TERMINAL_FONT_FAMILY,
      lineHeight: 1.1,
      theme: terminalPalette(effectiveTheme()),
      disableStdin: !live.current.interactive,
      cursorBlink: live.current.interactive,
      overviewRuler: { width: 0 },
    });
    termRef.current = term;
    term.open(inner);

    let frame = 0;
    const rescale = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const scale = term.element ? fitScale(outer, term.element) : null;
        if (scale !== null) inner.style.transform = `scale(${scale})`;
      });
    };
    const cleanups: Array<() => void> = [];
    const observer = new ResizeObserver(rescale);
    observer.observe(outer);
    cleanups.push(() => observer.disconnect());
    const resized = term.onResize(rescale);
    cleanups.push(() => resized.dispose());
    rescale();
    const later = setTimeout(rescale, kRefitDelayMs);
    cleanups.push(() => clearTimeout(later));
    cleanups.push(onThemeChange((id) => (term.options.theme = terminalPalette(id))));

    const client = getAblyClient();
    if (client) {
      const channel = client.channels.get(kStreamPrefix + streamId);
      const onDims = (message: InboundMessage) => {
        if (from !== undefined && message.clientId !== from) return;
        const size = streamSize(message.data);
        if (size) term.resize(size.cols, size.rows);
      };
      channel.subscribe("dims", onDims).catch(() => {});
      cleanups.push(() => channel.unsubscribe("dims", onDims));
      cleanups.push(subscribeToStream(streamId, (bytes) => term.write(bytes, rescale), from));
      let ended = false;
      cleanups.push(() => (ended = true));
      channel.attach().then(
        () => {
          if (!ended) channel.publish("ready", { at: Date.now() }).catch(() => {});
        },
        () => {},
      );
      const typed = term.onData((text) => {
        if (!live.current.interactive) return;
        for (const piece of inputPieces(text)) channel.publish("input", { text: piece }).catch(() => {});
      });
      cleanups.push(() => typed.dispose());
    }

    return () => {
      cancelAnimationFrame(frame);
      cleanups.forEach((cleanup) => cleanup());
      termRef.current = null;
      term.dispose();
    };
  }, [streamId, from]);

  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    term.options.disableStdin = !interactive;
    term.options.cursorBlink = interactive;
  }, [interactive]);

  useEffect(() => {
    if (focused && interactive) termRef.current?.focus();
  }, [focused, interactive]);

  return (
    <div className={`terminal-pane remote-pane${focused ? " focused" : ""}`}>
      <span className="remote-pane-badge">{interactive ? "SHARED" : "LIVE"}</span>
      <div ref={outerRef} className="remote-outer">
        <div ref={innerRef} className="remote-inner" />
      </div>
    </div>
  );
}

export const RemotePaneViewer = memo(RemotePaneViewerImpl);
