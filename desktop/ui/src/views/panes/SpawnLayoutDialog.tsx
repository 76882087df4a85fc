// "Which agent, and how many?": fills an empty tab with a grid of agents.
import { useEffect, useRef, useState } from "react";
import { isKnownKind } from "../../model/agentKinds";
import { AgentChoices } from "./choiceGroups";
import { kLayouts, type LayoutName } from "../../flows/spawn";
import { useFocusTrap } from "../../shared/useFocusTrap";

export interface SpawnLayoutDialogProps {
  defaultKind: string;
  onConfirm: (kind: string, layout: LayoutName) => void;
  onCancel: () => void;
}

export function SpawnLayoutDialog({ defaultKind, onConfirm, onCancel }: SpawnLayoutDialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const [kind, setKind] = useState(isKnownKind(defaultKind) ? defaultKind : "claude");
  const [layout, setLayout] = useState<LayoutName>("single");
  const n = kLayouts[layout].rows * kLayouts[layout].cols;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      } else if (e.key === "Enter" && !e.isComposing) {
        e.preventDefault();
        onConfirm(kind, layout);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [kind, layout, onCancel, onConfirm]);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={boxRef} className="modal spawn-layout" role="dialog" aria-modal="true" aria-label="Spawn layout">
        <div className="modal-eyebrow">Spawn agents</div>
        <h2 className="modal-title">Which agent, and how many?</h2>
        <AgentChoices kind={kind} onKind={setKind} layout={layout} onLayout={setLayout} />
        <div className="modal-footer">
          <span className="muted">↑↓ choose · ⇥ switch · esc cancel</span>
          <span className="spacer" />
          <button onClick={onCancel}>Cancel</button>
          <button className="primary-btn" onClick={() => onConfirm(kind, layout)}>
            Spawn {n} agent{n === 1 ? "" : "s"} ⏎
          </button>
        </div>
      </div>
    </div>
  );
}
