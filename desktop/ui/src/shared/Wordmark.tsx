export interface WordmarkProps {
  size?: number;
  className?: string;
  caret?: boolean;
  blink?: boolean;
}

export function Wordmark({ size = 16, className, caret = true, blink = false }: WordmarkProps) {
  return (
    <span className={className ? `qrv-wordmark ${className}` : "qrv-wordmark"} style={{ fontSize: size }}>
      Quorvane
      {caret && (
        <span className={blink ? "qrv-caret qrv-caret--blink" : "qrv-caret"} aria-hidden="true">
          _
        </span>
      )}
    </span>
  );
}
