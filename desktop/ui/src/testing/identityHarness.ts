// Runs the local identity service on a free loopback port and a fake page library whose "browser"
// follows the authorisation address to its redirect and hands the query to the page the way the
// loopback callback does.

import { startFakeIdentity, type RunningFakeIdentity } from "../../../../scripts/fake-identity/server.mjs";
import { saveIdConfig } from "../identity/config";
import { installFakePageLibrary, type FakePageLibrary } from "./fakePageLibrary";

export interface IdentityHarness {
  identity: RunningFakeIdentity;
  ipc: FakePageLibrary;
  // What the browser does with the authorisation address; replace to simulate refusals.
  browser: (url: string) => Promise<void>;
  opened: string[];
  stop(): Promise<void>;
}

export async function startIdentityHarness(): Promise<IdentityHarness> {
  const identity = await startFakeIdentity();
  const ipc = installFakePageLibrary();
  const harness: IdentityHarness = {
    identity,
    ipc,
    opened: [],
    browser: async (url) => {
      const answer = await fetch(url, { redirect: "manual" });
      const location = answer.headers.get("location");
      if (!location) throw new Error(`no redirect from the authorisation address (${answer.status})`);
      ipc.emit("quorvane-id://callback", { query: new URL(location).search.slice(1) });
    },
    stop: () => identity.close(),
  };
  ipc.answer("auth_callback_listen", () => 43110);
  ipc.answer("plugin:opener|open_url", (args) => {
    const url = String(args?.url);
    harness.opened.push(url);
    // The browser runs after the page's call has been answered, as it does in the program.
    setTimeout(() => harness.browser(url).catch((error) => console.error(error)), 0);
    return null;
  });
  saveIdConfig(identity.url, identity.anonKey);
  return harness;
}
