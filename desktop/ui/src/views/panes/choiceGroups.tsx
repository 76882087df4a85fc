// The two radio groups the creation and spawn dialogs share, agent kind and layout, with their labels.
import { kAgentKinds } from "../../model/agentKinds";
import { KindIcon } from "./KindBadge";
import { kLayouts, type LayoutName } from "../../flows/spawn";

/** Arrow keys move a radio choice (right/down forward, left/up back, wrapping); Home and End jump. */
export function radioStep(key: string, index: number, count: number): number | null {
  if (key === "ArrowRight" || key === "ArrowDown") return (index + 1) % count;
  if (key === "ArrowLeft" || key === "ArrowUp") return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

function Radio<T extends string>(props: {
  label: string;
  values: readonly T[];
  value: T;
  onChange: (v: T) => void;
  render: (v: T) => React.ReactNode;
  aria: (v: T) => string;
}) {
  const i = props.values.indexOf(props.value);
  return (
    <div
      role="radiogroup"
      aria-label={props.label}
      className="choice-group"
      onKeyDown={(e) => {
        const next = radioStep(e.key, i, props.values.length);
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        props.onChange(props.values[next]);
        const buttons = (e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>("[role=radio]");
        buttons[next]?.focus();
      }}
    >
      {props.values.map((v) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={v === props.value}
          aria-label={props.aria(v)}
          tabIndex={v === props.value ? 0 : -1}
          className={"choice" + (v === props.value ? " chosen" : "")}
          onClick={() => props.onChange(v)}
        >
          {props.render(v)}
        </button>
      ))}
    </div>
  );
}

const kKindIds = kAgentKinds.map((k) => k.kind);
const kLayoutIds = Object.keys(kLayouts) as LayoutName[];

function KindChoice({ value, onChange }: { value: string; onChange: (k: string) => void }) {
  return (
    <Radio
      label="Coding agent"
      values={kKindIds}
      value={value}
      onChange={onChange}
      aria={(k) => kAgentKinds.find((x) => x.kind === k)!.label}
      render={(k) => (
        <>
          <KindIcon kind={k} size={18} />
          <span>{kAgentKinds.find((x) => x.kind === k)!.label}</span>
        </>
      )}
    />
  );
}

function LayoutChoice({ value, onChange }: { value: LayoutName; onChange: (l: LayoutName) => void }) {
  return (
    <Radio
      label="Agents"
      values={kLayoutIds}
      value={value}
      onChange={onChange}
      aria={(l) => {
        const n = kLayouts[l].rows * kLayouts[l].cols;
        return `${n} agent${n === 1 ? "" : "s"}`;
      }}
      render={(l) => (
        <>
          <span className="layout-thumb" style={{ gridTemplateColumns: `repeat(${kLayouts[l].cols}, 1fr)` }}>
            {Array.from({ length: kLayouts[l].rows * kLayouts[l].cols }, (_, i) => (
              <span key={i} />
            ))}
          </span>
          <span>{kLayouts[l].label}</span>
        </>
      )}
    />
  );
}

/** The labelled agent kind and agent count choices, as both dialogs show them. */
export function AgentChoices(props: {
  kind: string;
  onKind: (k: string) => void;
  layout: LayoutName;
  onLayout: (l: LayoutName) => void;
}) {
  return (
    <>
      <div className="field-label">Coding agent</div>
      <KindChoice value={props.kind} onChange={props.onKind} />
      <div className="field-label">
        Agents <span className="muted">panes to open</span>
      </div>
      <LayoutChoice value={props.layout} onChange={props.onLayout} />
    </>
  );
}
