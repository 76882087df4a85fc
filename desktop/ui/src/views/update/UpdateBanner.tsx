import { useEffect, useRef, useState } from "react";
import { subscribeToReleases } from "../../identity/client";
import { checkForUpdate, downloadUpdate, installUpdateAndRestart, type AvailableUpdate } from "./updater";

export const kUpdateCheckIntervalMs = 6 * 60 * 60 * 1000;

export interface UpdateBannerDeps {
  check: () => Promise<AvailableUpdate | null>;
  download: (update: AvailableUpdate) => Promise<void>;
  installAndRestart: (update: AvailableUpdate) => Promise<void>;
  onRelease: (callback: () => void) => () => void;
  intervalMs: number;
}

const defaultDeps: UpdateBannerDeps = {
  check: checkForUpdate,
  download: downloadUpdate,
  installAndRestart: installUpdateAndRestart,
  onRelease: subscribeToReleases,
  intervalMs: kUpdateCheckIntervalMs,
};

export function UpdateBanner({ deps: given }: { deps?: Partial<UpdateBannerDeps> }) {
  const deps = useRef({ ...defaultDeps, ...given }).current;
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const inFlight = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const run = async () => {
      if (inFlight.current) return;
      inFlight.current = true;
      try {
        const found = await deps.check();
        if (!found || !mounted.current) return;
        try {
          await deps.download(found);
        } catch (error) {
          console.warn("update download failed", error);
          return;
        }
        if (!mounted.current) return;
        setDismissed(false);
        setUpdate(found);
      } finally {
        inFlight.current = false;
      }
    };
    run();
    const timer = setInterval(run, deps.intervalMs);
    const unsubscribe = deps.onRelease(run);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      unsubscribe();
    };
  }, [deps]);

  if (!update || dismissed) return null;

  const restart = async () => {
    setInstalling(true);
    try {
      await deps.installAndRestart(update);
    } catch (error) {
      console.error("update install failed", error);
      if (mounted.current) setInstalling(false);
    }
  };

  return (
    <div className="qrv-update-banner" role="status">
      <span className="qrv-update-dot" />
      <span>
        Restart to update to <b>v{update.version}</b>
      </span>
      <button type="button" className="qrv-btn qrv-btn--primary" disabled={installing} onClick={restart}>
        {installing ? "Restarting…" : "Restart"}
      </button>
      <button type="button" className="qrv-btn qrv-btn--ghost" aria-label="Later" disabled={installing}
        onClick={() => setDismissed(true)}>
        ×
      </button>
    </div>
  );
}
