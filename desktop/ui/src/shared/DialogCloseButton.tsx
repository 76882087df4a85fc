export function DialogCloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" className="qrv-dialog-close" aria-label="Close dialog" title="Close dialog" onClick={onClose}>
      ×
    </button>
  );
}
