// Where the collaboration services are: the settings the program was started with (a local trial's
// stand-in), else the build's own. An empty realtime URL means the hosted service's default endpoint.
//
// The realtime connection carries the user's token and pane output, so it goes in the clear only to this
// machine: a plain ws:// address of any other host is taken as its TLS form. The companion's callers
// refuse a plain address of another host themselves.

import { pageDefault } from "../api/pageLibrary";
import { buildSettings } from "../buildSettings";

export interface CollabConfig {
  companionUrl: string;
  realtimeUrl: string;
  realtimeCheckUrl: string;
  websiteUrl: string;
}

/** Where the realtime client connects; null for the hosted service's default. */
export interface RealtimeEndpoint {
  endpoint: string;
  tls: boolean;
  port?: number;
}

const kLoopbackHosts = new Set(["localhost", "[::1]", "::1"]);

export function isLoopbackHost(hostname: string): boolean {
  return kLoopbackHosts.has(hostname.toLowerCase()) || /^127(\.\d{1,3}){3}$/.test(hostname);
}

function parse(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

/** A ws:// address moved to wss:// unless the host is this machine. */
function secureRealtimeUrl(url: string): string {
  const parsed = parse(url);
  if (!parsed || parsed.protocol !== "ws:" || isLoopbackHost(parsed.hostname)) return url;
  parsed.protocol = "wss:";
  return parsed.toString();
}

export function collabConfig(): CollabConfig {
  const companion = pageDefault("companionUrl") || buildSettings.companionUrl;
  return {
    companionUrl: companion.replace(/\/+$/, ""),
    realtimeUrl: secureRealtimeUrl(pageDefault("realtimeUrl")),
    realtimeCheckUrl: pageDefault("realtimeCheckUrl"),
    websiteUrl: pageDefault("websiteUrl") || buildSettings.websiteUrl,
  };
}

/** The realtime client's endpoint for a "ws://host:port" or "wss://host[:port]" address; null otherwise. */
export function realtimeEndpoint(realtimeUrl: string): RealtimeEndpoint | null {
  const parsed = parse(realtimeUrl);
  if (!parsed || (parsed.protocol !== "ws:" && parsed.protocol !== "wss:") || !parsed.hostname) return null;
  const tls = parsed.protocol === "wss:" || !isLoopbackHost(parsed.hostname);
  const port = parsed.port ? Number(parsed.port) : undefined;
  return port === undefined ? { endpoint: parsed.hostname, tls } : { endpoint: parsed.hostname, tls, port };
}
