import { Mascot } from "../../shared/Mascot";

export function poppedOutTagline(count: number): string {
  if (count <= 0) return "RIGHT-CLICK FOR OPTIONS";
  return `${count}${count === 1 ? " agent" : " agents"} popped out into ${count === 1 ? "its own window" : "their own windows"}`;
}

export interface EmptyPaneProps {
  onSpawn: () => void;
  poppedOutCount: number;
  /** Whether the pane is on screen: a hidden one's mascot rests, so that its timer does no work. */
  visible?: boolean;
}

export function EmptyPane({ onSpawn, poppedOutCount, visible = true }: EmptyPaneProps) {
  return (
    <div className="qrv-splash qrv-splash--pane">
      <Mascot width={84} flap={visible} />
      <div className="qrv-empty-label">EMPTY WORKSPACE</div>
      <div className="qrv-empty-headline">
        {(poppedOutCount > 0 ? "grid is empty" : "no agents running").toUpperCase()}
        <span className="qrv-caret">_</span>
      </div>
      <div className="qrv-tagline">{poppedOutTagline(poppedOutCount)}</div>
      <button type="button" className="qrv-btn qrv-btn--primary" onClick={onSpawn}>
        + Spawn Agent
      </button>
    </div>
  );
}
