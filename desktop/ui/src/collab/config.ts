// Where the collaboration services are: the addresses the program was started with (a local trial's
// stand-in), else the build's. An empty realtime address means the hosted service's own default.

import { pageDefault } from "../api/pageLibrary";
import { buildSettings } from "../buildSettings";

export interface CollabConfig {
  // Base of "/api/auth" and "/api/invite".
  companionUrl: string;
  realtimeUrl: string;
  realtimeCheckUrl: string;
  // The product website the invitation mail links to.
  websiteUrl: string;
}

export function collabConfig(): CollabConfig {
  return {
    companionUrl: pageDefault("companionUrl") || buildSettings.companionUrl,
    realtimeUrl: pageDefault("realtimeUrl"),
    realtimeCheckUrl: pageDefault("realtimeCheckUrl"),
    websiteUrl: pageDefault("websiteUrl") || buildSettings.websiteUrl,
  };
}
