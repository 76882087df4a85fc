// "Capture a prompt": text with pasted, dropped or clipboard screenshots, saved to the queue.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import type { ImageData, QueueItemRow } from "../../api/records";
import { extForMime } from "../../flows/imageStaging";
import { listenFileDrags } from "../../api/shellOps";
import { stripObjectReplacement } from "../../model/queueLogic";
import { useFocusTrap } from "../../shared/useFocusTrap";

export interface CaptureDialogProps {
  onSave: (row: QueueItemRow) => void;
  onClose: () => void;
}

interface Attached extends ImageData {
  preview: string;
}

function previewOf(img: ImageData): string {
  const mime = img.ext === "svg" ? "image/svg+xml" : `image/${img.ext === "jpg" ? "jpeg" : img.ext}`;
  return URL.createObjectURL(new Blob([img.data as BlobPart], { type: mime }));
}

async function imagesOfFiles(files: File[]): Promise<ImageData[]> {
  return Promise.all(files.map(async (f) => ({ data: new Uint8Array(await f.arrayBuffer()), ext: extForMime(f.type) })));
}

export function CaptureDialog({ onSave, onClose }: CaptureDialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const [text, setText] = useState("");
  const [images, setImages] = useState<Attached[]>([]);
  const [saving, setSaving] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const imagesRef = useRef(images);
  imagesRef.current = images;

  const attach = (list: ImageData[]) => {
    if (list.length === 0) return;
    setHint(null);
    setImages((old) => [...old, ...list.map((i) => ({ ...i, preview: previewOf(i) }))]);
  };

  useEffect(() => () => imagesRef.current.forEach((i) => URL.revokeObjectURL(i.preview)), []);

  useEffect(
    () =>
      listenFileDrags((e) => {
        if (e.type === "enter" || e.type === "over") return setDragging(true);
        setDragging(false);
        if (e.type !== "drop" || e.paths.length === 0) return;
        api.readImageFilesFromPaths(e.paths).then(
          (read) => (read.length === 0 ? setHint("Those weren't image files.") : attach(read)),
          (err) => console.error("queue drop read failed", err),
        );
      }),
    [],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const onPaste = (e: React.ClipboardEvent) => {
    const items = [...e.clipboardData.items].filter((i) => i.kind === "file" && i.type.startsWith("image/"));
    let files = items.map((i) => i.getAsFile()).filter((f): f is File => f !== null);
    if (files.length === 0) files = [...e.clipboardData.files].filter((f) => f.type.startsWith("image/"));
    if (files.length > 0) {
      e.preventDefault();
      imagesOfFiles(files).then(attach, (err) => console.error("queue paste failed", err));
      return;
    }
    api.readClipboardImage().then(
      (img) => img && attach([img]),
      (err) => console.error("native clipboard read failed", err),
    );
  };

  const fromClipboard = () =>
    api.readClipboardImage().then(
      (img) => (img ? attach([img]) : setHint("No image on the clipboard — copy one first.")),
      (err) => {
        console.error("native clipboard read failed", err);
        setHint("Couldn't read the clipboard.");
      },
    );

  const remove = (index: number) =>
    setImages((old) => {
      URL.revokeObjectURL(old[index].preview);
      return old.filter((_, i) => i !== index);
    });

  const canSave = !saving && (text.trim().length > 0 || images.length > 0);
  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      const row = await api.queueAdd(
        text.trim(),
        images.map(({ data, ext }) => ({ data, ext })),
      );
      images.forEach((i) => URL.revokeObjectURL(i.preview));
      imagesRef.current = [];
      onSave(row);
      onClose();
    } catch (e) {
      console.error("queue capture failed", e);
      setSaving(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={boxRef} className="modal capture-dialog" role="dialog" aria-modal="true" aria-label="Capture a prompt">
        <button className="dialog-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <div className="modal-eyebrow">QUEUE</div>
        <h2 className="modal-title">Capture a prompt</h2>
        <textarea
          autoFocus
          rows={6}
          className="capture-text"
          placeholder="Jot a prompt to launch later. Paste or drop screenshots to attach them."
          value={text}
          onChange={(e) => setText(stripObjectReplacement(e.target.value))}
          onPaste={onPaste}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              void save();
            }
          }}
        />
        {images.length > 0 && (
          <div className="capture-thumbs">
            {images.map((img, i) => (
              <div key={img.preview} className="capture-thumb">
                <img src={img.preview} alt="" />
                <button title="Remove" aria-label="Remove" onClick={() => remove(i)}>
                  ×
                </button>
              </div>
            ))}
          </div>
        )}
        <div className="capture-tools">
          <button onClick={() => void fromClipboard()}>Add screenshot from clipboard</button>
          <span className="muted">⌃↵ to save · paste or drop images</span>
        </div>
        {hint && <div className="capture-hint warning">{hint}</div>}
        <div className="modal-footer">
          <button onClick={onClose}>Cancel</button>
          <button className="primary-btn" disabled={!canSave} onClick={() => void save()}>
            {saving ? "Saving…" : "Save to queue"}
          </button>
        </div>
        {dragging && <div className="capture-veil">Drop images to attach</div>}
      </div>
    </div>
  );
}
