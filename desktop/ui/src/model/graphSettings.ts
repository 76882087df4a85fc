// The graph's two interface preferences (on or off, and which graph URL), the window events that follow
// them, the tool registration snippets and the note the review prompts end with.
import { shellQuote } from "../flows/imageStaging";
import { graphEnabled } from "./agentKinds";

export const kGraphEnabledKey = "quorvane:graph-enabled";
export const kGraphUrlKey = "quorvane:graph-url";
export const kGraphEnabledEvent = "quorvane:graph-enabled-changed";
export const kOpenGraphSetupEvent = "quorvane:open-graph-setup";
export const kMissingMcpPath = "/path/to/quorvane-mcp";
export const kBuildMcpCommand = "scripts/build   # builds quorvane-mcp beside quorvane-desktop";

export { graphEnabled };

/** What graph_status answers. */
export interface GraphStatus {
  docker_ready: boolean;
  container_running: boolean;
  db_reachable: boolean;
  mcp_binary: string | null;
  kg_url: string;
  // The engine in force: the program's own PostgreSQL ("local") or the Docker Compose one.
  engine?: "local" | "compose";
}

/** Writes the on/off preference and announces it. */
export function setGraphEnabled(on: boolean, target: Window = window): void {
  try {
    localStorage.setItem(kGraphEnabledKey, on ? "1" : "0");
  } catch {
    // Storage refused: the event still tells this window.
  }
  target.dispatchEvent(new CustomEvent(kGraphEnabledEvent, { detail: on }));
}

/** The custom graph URL the user saved, trimmed; null means the program's default graph. */
export function graphUrlSetting(storage: Pick<Storage, "getItem"> = localStorage): string | null {
  try {
    const url = storage.getItem(kGraphUrlKey)?.trim();
    return url ? url : null;
  } catch {
    return null;
  }
}

/** The graph URL in force: the saved one, else the default. */
export function graphUrlInForce(defaultUrl: string): string {
  return graphUrlSetting() ?? defaultUrl;
}

/** Stores the URL trimmed; a blank one or the default removes the key. Answers whether a custom URL is kept. */
export function saveGraphUrl(url: string, defaultUrl: string | null): boolean {
  const trimmed = url.trim();
  if (!trimmed || trimmed === defaultUrl) {
    localStorage.removeItem(kGraphUrlKey);
    return false;
  }
  localStorage.setItem(kGraphUrlKey, trimmed);
  return true;
}

/** Whether the URL in force is a team graph (anything other than the default). */
export function isTeamGraph(defaultUrl: string | null): boolean {
  const url = graphUrlSetting();
  return url !== null && url !== defaultUrl;
}

/** Whether a PostgreSQL URL carries a password in its user information or its query. */
export function urlHasPassword(url: string): boolean {
  const authority = /^[a-z]+:\/\/([^/?#]*)/i.exec(url.trim())?.[1] ?? "";
  const at = authority.lastIndexOf("@");
  if (at >= 0 && authority.slice(0, at).includes(":")) return true;
  const query = url.split("?")[1] ?? "";
  return query.split("&").some((part) => part.split("=")[0].toLowerCase() === "password");
}

export const kGraphReviewNote =
  "The quorvane-graph MCP server is available: before starting, run kg.query for prior decisions and attempts relevant to this work, and record significant decisions (kg.write_decision) and failed approaches (kg.record_attempt) as you go so other agents inherit them.";

/** Appended at the very end of every review prompt: nothing while the graph is off. */
export function graphReviewNote(): string {
  return graphEnabled() ? `\n\n${kGraphReviewNote}` : "";
}

// Quoted only when the shell would read it otherwise: URLs and paths usually stand as they are.
const shellWord = (text: string) => (/^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : shellQuote(text));

// A TOML basic string: JSON's escapes are TOML's, except that TOML also refuses a raw DEL.
const toml = (text: string) => JSON.stringify(text).replace(/\x7f/g, "\\u007f");

export interface RegistrationSnippet {
  title: string;
  hint: string;
  text: string;
}

/**
 * The three ways to register the graph server by hand. The path and URL are quoted for the shell in the
 * command and escaped as strings in the JSON and TOML ones, so any value stays one value.
 */
export function registrationSnippets(status: Pick<GraphStatus, "mcp_binary" | "kg_url"> | null, defaultUrl: string): RegistrationSnippet[] {
  const path = status?.mcp_binary || kMissingMcpPath;
  const url = status?.kg_url || defaultUrl;
  const json = JSON.stringify;
  return [
    {
      title: "Claude Code",
      hint: "One command — --scope user makes the graph available in every project:",
      text: `claude mcp add --scope user quorvane-graph -e QUORVANE_KG_URL=${shellWord(url)} -- ${shellWord(path)}`,
    },
    {
      title: "opencode",
      hint: "Add to ~/.config/opencode/opencode.json under the top-level mcp key:",
      text: [
        "{",
        '  "mcp": {',
        '    "quorvane-graph": {',
        '      "type": "local",',
        `      "command": [${json(path)}],`,
        `      "environment": { "QUORVANE_KG_URL": ${json(url)} }`,
        "    }",
        "  }",
        "}",
      ].join("\n"),
    },
    {
      title: "Codex",
      hint: "Add to ~/.codex/config.toml:",
      text: ["[mcp_servers.quorvane-graph]", `command = ${toml(path)}`, `env = { QUORVANE_KG_URL = ${toml(url)} }`].join("\n"),
    },
  ];
}
