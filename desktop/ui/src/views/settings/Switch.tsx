export function Switch({ checked, onChange, label, title }: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  title?: string;
}) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label}
      title={title ?? (checked ? "Disable" : "Enable")}
      className={checked ? "qrv-switch qrv-switch--on" : "qrv-switch"} onClick={() => onChange(!checked)}>
      <span className="qrv-switch-knob" />
    </button>
  );
}
