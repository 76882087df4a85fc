// A button that opens a filterable list of refs, grouped, with notes and disabled rows.
import { useEffect, useRef, useState } from "react";

export interface BranchOption {
  name: string;
  group?: string;
  note?: string;
  disabled?: boolean;
}

export interface BranchPickerProps {
  value: string;
  options: BranchOption[];
  onPick: (name: string) => void;
  placeholder?: string;
  disabled?: boolean;
  ariaLabel?: string;
}

export function filterOptions(options: readonly BranchOption[], filter: string): BranchOption[] {
  const f = filter.trim().toLowerCase();
  return options.filter((o) => o.name.toLowerCase().includes(f));
}

export function BranchPicker({ value, options, onPick, placeholder, disabled, ariaLabel }: BranchPickerProps) {
  const [open, setOpen] = useState<DOMRect | null>(null);
  const [filter, setFilter] = useState("");
  const list = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!list.current?.contains(t) && !button.current?.contains(t)) setOpen(null);
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  }, [open]);
  const shown = filterOptions(options, filter);
  const pick = (o: BranchOption | undefined) => {
    if (!o || o.disabled) return;
    onPick(o.name);
    setOpen(null);
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className="branch-picker-btn"
        aria-label={ariaLabel}
        title={value}
        disabled={disabled}
        onClick={(e) => {
          setFilter("");
          setOpen(open ? null : e.currentTarget.getBoundingClientRect());
        }}
      >
        {value || placeholder || "Pick a branch…"} ▾
      </button>
      {open && (
        <div
          ref={list}
          className="context-menu branch-picker"
          role="listbox"
          style={{
            position: "fixed",
            left: Math.min(open.left, window.innerWidth - 300),
            top: open.bottom + 4,
            minWidth: Math.max(open.width, 220),
          }}
        >
          <input
            autoFocus
            placeholder="Filter…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                e.stopPropagation();
                pick(shown.find((o) => !o.disabled));
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                setOpen(null);
              }
            }}
          />
          {shown.length === 0 && <div className="muted">No matching refs</div>}
          {shown.map((o, i) => (
            <div key={o.name}>
              {o.group && o.group !== shown[i - 1]?.group && <div className="modal-eyebrow">{o.group}</div>}
              <div
                role="option"
                aria-selected={o.name === value}
                aria-disabled={o.disabled || undefined}
                className={"context-menu-item" + (o.disabled ? " disabled" : "") + (o.name === value ? " active" : "")}
                onClick={() => pick(o)}
              >
                <span className="context-menu-label">{o.name}</span>
                {o.note && <span className="context-menu-shortcut">{o.note}</span>}
              </div>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
