// The strip at the bottom of the window while push-to-talk records or transcribes.
import { useEffect, useState } from "react";
import { Mascot } from "../../shared/Mascot";
import { Wordmark } from "../../shared/Wordmark";
import type { VoiceBarState } from "./usePushToTalk";
import "./voice.css";

const kLevelWeights = [0.2, 0.4, 0.65, 0.85, 1, 0.85, 0.65, 0.4, 0.2];
const kBusyWeights = [0.35, 0.65, 1, 0.65, 0.35];
const kGlyphs = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789·░▒";
const kGlyphCount = 28;

export function levelBarHeight(weight: number, level: number): number {
  return Math.min(22, Math.max(3, weight * Math.max(0.22, level * 3.4) * 22));
}

// The listening line before the first words: glyphs that swell with the input level.
function ListeningGlyphs({ level }: { level: number }) {
  const [time, setTime] = useState(0);
  useEffect(() => {
    let frame = 0;
    let last = 0;
    const tick = (now: number) => {
      if (now - last >= 1000 / 24) {
        last = now;
        setTime(now / 1000);
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <span className="voice-bar-glyphs" aria-hidden="true">
      {Array.from({ length: kGlyphCount }, (_, i) => {
        const a = Math.sin(4 * time + (3 * Math.PI * i) / kGlyphCount) * 0.5 + 0.5;
        const h = a * (level * 1.6 + 0.14);
        const glyph = h > 0.08 ? kGlyphs[Math.floor(Math.random() * kGlyphs.length)] : "·";
        return <span key={i} style={{ opacity: Math.min(1, h) }}>{glyph}</span>;
      })}
    </span>
  );
}

export interface VoiceBarProps {
  status: Exclude<VoiceBarState, "hidden">;
  level: number;
  partial: string;
  fullWidth?: boolean;
}

export function VoiceBar({ status, level, partial, fullWidth }: VoiceBarProps) {
  const transcribing = status === "transcribing";
  const hint = status === "recording" ? "release to insert" : status === "locked" ? "tap again to finish" : "one moment…";
  return (
    <div className={`voice-bar ${transcribing ? "voice-bar-transcribing" : "voice-bar-recording"}${fullWidth ? " voice-bar-full" : ""}`}
      role="status" data-voice-status={status}>
      <Mascot width={30} flap flapMs={150} />
      <span className="voice-bar-levels">
        {transcribing
          ? kBusyWeights.map((weight, i) => (
              <span key={i} className="voice-bar-busy" style={{ height: 18 * weight, animationDelay: `${i * 0.09}s` }} />
            ))
          : kLevelWeights.map((weight, i) => <span key={i} style={{ height: levelBarHeight(weight, level) }} />)}
      </span>
      <Wordmark size={16} caret={false} />
      <span className="voice-bar-divider" />
      <span className="voice-bar-status">{transcribing ? "TRANSCRIBING" : "LISTENING"}</span>
      <span className="voice-bar-text" data-testid="voice-partial">
        {partial ? partial : transcribing ? null : <ListeningGlyphs level={level} />}
      </span>
      <span className="voice-bar-hint">{hint}</span>
    </div>
  );
}
