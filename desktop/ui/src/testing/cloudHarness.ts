// The page's identity client pointed at the loopback REST stand-in, with sign-in as any user.

import { idClient } from "../identity/client";
import { saveIdConfig } from "../identity/config";
import { startFakeCloudRest, type RunningFakeCloudRest } from "./fakeCloudRest.mjs";

export type { CloudRequest } from "./fakeCloudRest.mjs";

export interface FakeCloudRest extends RunningFakeCloudRest {
  signIn(userId: string, email?: string): Promise<void>;
  stop(): Promise<void>;
}

export async function startFakeCloud(): Promise<FakeCloudRest> {
  const cloud = await startFakeCloudRest();
  saveIdConfig(cloud.url, cloud.anonKey);
  return Object.assign(cloud, {
    async signIn(userId: string, email?: string) {
      const token = cloud.tokenFor(userId, email);
      const { error } = await idClient().auth.setSession({ access_token: token, refresh_token: "refresh" });
      if (error) throw new Error(error.message);
    },
    async stop() {
      try {
        await idClient().auth.stopAutoRefresh();
      } catch {
        // The test left the service unconfigured.
      }
      await cloud.close();
    },
  });
}
