// The page's side of the self-updater. The shell downloads, verifies and puts the new program in place in
// one operation, so the banner runs it before offering the update, and "Restart" only restarts.

import { processRestart, updaterCheck, updaterDownloadAndInstall, type AvailableUpdate } from "../../api/shell";

export type { AvailableUpdate };

export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  try {
    return (await updaterCheck()) ?? null;
  } catch (error) {
    console.warn("update check failed", error);
    return null;
  }
}

export async function downloadUpdate(_update: AvailableUpdate): Promise<void> {
  await updaterDownloadAndInstall();
}

export async function installUpdateAndRestart(_update: AvailableUpdate): Promise<void> {
  await processRestart();
}
