// The diff viewer: a totals bar, a file list and one collapsible block per file; and the modal around it.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../../api/errors";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { diffTotals, parseUnifiedDiff, type DiffFile } from "./diffParser";

const kGlyphs: Record<DiffFile["status"], string> = { added: "A", deleted: "D", renamed: "R", modified: "M" };
const fileName = (path: string) => path.split("/").pop() || path;

function DiffFileBlock({ file }: { file: DiffFile }) {
  const [open, setOpen] = useState(true);
  const folders = file.path.split("/").slice(0, -1);
  const toggle = () => setOpen(!open);
  return (
    <div className="diff-file" data-path={file.path}>
      <div className="diff-file-head" role="button" tabIndex={0} aria-expanded={open} onClick={toggle}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && toggle()}>
        {open ? "▾" : "▸"} {kGlyphs[file.status]}{" "}
        {file.oldPath && file.oldPath !== file.path && <>{file.oldPath} → </>}
        <b>{fileName(file.path)}</b> {folders.length > 0 && <span className="diff-folder">{folders.join("/")}/</span>}
        {file.additions > 0 && <span className="diff-add">+{file.additions}</span>}
        {file.deletions > 0 && <span className="diff-del">−{file.deletions}</span>}
      </div>
      {open && (
        file.binary ? <div className="diff-note">Binary file — not shown</div>
        : file.hunks.length === 0 ? <div className="diff-note">{file.status === "renamed" ? "Renamed with no content changes" : "No textual changes"}</div>
        : (
          <table className="diff-lines"><tbody>
            {file.hunks.map((h, i) => [
              <tr key={`h${i}`} className="diff-hunk"><td /><td /><td colSpan={2}>{h.header}</td></tr>,
              ...h.lines.map((l, j) => (
                <tr key={`${i}-${j}`} className={`diff-${l.kind}`}>
                  <td>{l.oldN ?? ""}</td><td>{l.newN ?? ""}</td>
                  <td>{l.kind === "add" ? "+" : l.kind === "del" ? "−" : " "}</td><td>{l.text || " "}</td>
                </tr>
              )),
            ])}
          </tbody></table>
        )
      )}
    </div>
  );
}

export interface DiffViewProps {
  load: () => Promise<string>;
  initialPath?: string;
  emptyMessage?: string;
}

export function DiffView({ load, initialPath, emptyMessage }: DiffViewProps) {
  const [state, setState] = useState<{ files?: DiffFile[]; error?: string }>({});
  const [current, setCurrent] = useState(initialPath);
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    load().then((text) => live && setState({ files: parseUnifiedDiff(text) }), (e) => live && setState({ error: messageOf(e) }));
    return () => { live = false; };
    // Loads once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const scrollTo = (path: string, smooth: boolean) => {
    const block = Array.from(area.current?.querySelectorAll<HTMLElement>(".diff-file") ?? []).find((b) => b.dataset.path === path);
    if (block && area.current) area.current.scrollTo?.({ top: block.offsetTop - area.current.offsetTop, behavior: smooth ? "smooth" : "auto" });
  };
  useEffect(() => {
    if (state.files && initialPath) scrollTo(initialPath, false);
  }, [state.files, initialPath]);
  if (state.error !== undefined) return <div className="diff-note">couldn't load diff — {state.error}</div>;
  if (!state.files) return <div className="diff-note">Loading diff…</div>;
  const files = state.files;
  if (files.length === 0) return <div className="diff-note">{emptyMessage ?? "No changes to show."}</div>;
  const totals = diffTotals(files);
  return (
    <div className="diff-view">
      <div className="diff-bar">
        <span className="diff-add">+{totals.additions}</span> <span className="diff-del">−{totals.deletions}</span>{" "}
        {files.length} {files.length === 1 ? "file" : "files"} changed
      </div>
      <div className="diff-columns">
        <div className="diff-list">
          {files.map((f) => (
            <button type="button" key={f.path} className={f.path === current ? "active" : undefined}
              title={f.oldPath && f.oldPath !== f.path ? `${f.oldPath} → ${f.path}` : f.path}
              onClick={() => { setCurrent(f.path); scrollTo(f.path, true); }}>
              {kGlyphs[f.status]} {fileName(f.path)}
              {f.additions > 0 && <span className="diff-add"> +{f.additions}</span>}
              {f.deletions > 0 && <span className="diff-del"> −{f.deletions}</span>}
            </button>
          ))}
        </div>
        <div className="diff-area" ref={area}>{files.map((f) => <DiffFileBlock key={f.path} file={f} />)}</div>
      </div>
    </div>
  );
}

export function DiffDialog(props: DiffViewProps & { eyebrow: string; title: string; onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      props.onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [props]);
  return (
    <div className="modal-overlay" onClick={props.onClose}>
      <div className="modal diff-dialog" role="dialog" aria-modal="true" aria-label={props.title} onClick={(e) => e.stopPropagation()}>
        <div className="diff-dialog-head">
          <div><div className="diff-eyebrow">{props.eyebrow}</div><div className="diff-title">{props.title}</div></div>
          <DialogCloseButton onClose={props.onClose} />
        </div>
        <DiffView load={props.load} initialPath={props.initialPath} emptyMessage={props.emptyMessage} />
        <div className="diff-foot"><kbd>esc</kbd> close</div>
      </div>
    </div>
  );
}
