// The launch table of the four agent tools and the helpers every spawn flow uses.

export interface AgentKind {
  kind: string;
  label: string;
  colorToken: string;
  cmd: string;
  args: string[];
}

export const kAgentKinds: readonly AgentKind[] = [
  { kind: "claude", label: "Claude Code", colorToken: "--orange", cmd: "claude", args: ["--dangerously-skip-permissions"] },
  { kind: "opencode", label: "OpenCode", colorToken: "--blue", cmd: "opencode", args: ["-c"] },
  { kind: "codex", label: "Codex", colorToken: "--yellow", cmd: "codex", args: ["--yolo"] },
  { kind: "pi", label: "Pi", colorToken: "--violet", cmd: "pi", args: [] },
];

export function isKnownKind(kind: string): boolean {
  return kAgentKinds.some((k) => k.kind === kind);
}

export function kindInfo(kind: string): AgentKind {
  return (
    kAgentKinds.find((k) => k.kind === kind) ?? { kind, label: kind, colorToken: "--text-mid", cmd: kind, args: [] }
  );
}

export function launchSpec(kind: string): { cmd: string; args: string[] } {
  const k = kindInfo(kind);
  return { cmd: k.cmd, args: [...k.args] };
}

export function newSessionId(kind: string): string | undefined {
  return kind === "claude" ? crypto.randomUUID() : undefined;
}

export function withSessionFlag(args: readonly string[], sessionId: string | undefined, mode: "resume" | "new"): string[] {
  if (!sessionId) return [...args];
  return [...args, mode === "resume" ? "--resume" : "--session-id", sessionId];
}

export const kAgentNamePool = [
  "Pluto", "Harry", "Willy", "Zed", "Nova", "Juno", "Otto", "Pimbo", "Finn", "Wren",
  "Milo", "Suki", "Kip", "Theo", "Luna", "Basil", "Rex", "Enzo", "Coco", "Astrid",
  "Bodhi", "Fern", "Gus", "Hazel", "Iggy", "Jax", "Kiwi", "Lark", "Moss", "Ozzy",
  "Peach", "Quill", "Rufus", "Sable", "Tux", "Uma", "Vesper", "Wolf", "Yuki", "Zinnia",
] as const;

/** A random pool name not in use while any is free; any pool name once all are taken. */
export function pickAgentName(inUse: Iterable<string | undefined>, random: () => number = Math.random): string {
  const used = new Set(inUse);
  const free = kAgentNamePool.filter((n) => !used.has(n));
  const from = free.length > 0 ? free : kAgentNamePool;
  return from[Math.min(from.length - 1, Math.floor(random() * from.length))];
}

/** A first guess at a new pane's terminal size in a grid of rows × cols; the view corrects it once fitted. */
export function estimatePtySize(
  rows: number,
  cols: number,
  win: { innerWidth: number; innerHeight: number } = window,
): { ptyRows: number; ptyCols: number } {
  const ptyCols = Math.max(20, Math.floor((win.innerWidth - 240) / cols / 7.8));
  const ptyRows = Math.max(5, Math.floor(((win.innerHeight - 32 - 26 - 70) / rows - 22) / 15.6));
  return { ptyRows, ptyCols };
}

export interface GraphServerConfig {
  mcp_path: string | null;
  kg_url: string;
}

export const kGraphSystemPrompt = [
  "The quorvane-graph MCP tools are your shared, persistent memory for this project and the people on it. It is the source of truth for prior decisions, context, and preferences — shared live with every other agent and teammate on this project.",
  "This is NOT your built-in/session memory. When you are asked to recall anything (a past decision, someone's preference, earlier work, why something was done), query the graph with kg.query. Do not answer 'nothing is recorded' from any other memory feature without checking kg.query first. Relevant graph knowledge is also injected automatically with each of your prompts — treat an injected 'Quorvane Graph' block as recall you should honor.",
  "Before significant changes to a file, run kg.about_file on it — it returns every decision, failed attempt, and note recorded about that file.",
  "Record continuously as you work, not just at the end:",
  "- kg.write_decision when you settle a non-trivial choice (library, pattern, API shape, trade-off), with your reasoning and what you rejected. ALWAYS pass `files` (paths it governs); pass `supersedes` (a label fragment is fine) when it replaces a differently-titled decision.",
  "- kg.record_attempt when something fails or only partly works, so nobody repeats it. Pass `files` and, when it was in service of a decision, `relates_to` with that decision's label.",
  "- kg.remember for reusable facts, conventions, invariants, and a person's stated preferences — with `files` when it concerns specific code.",
  "- kg.forget when recorded knowledge turns out to be wrong or obsolete and there is no replacement — it stops surfacing, with your reason kept.",
  "Titles are identity: writing a label that already exists UPDATES that note in place — re-use titles to keep knowledge current instead of piling up near-duplicates. Inside any body you can write [[another note's title]] to link it; `files` and `relates_to` draw ABOUT/RELATES_TO edges automatically, so you never look up node IDs. kg.link (labels work) is only for connections you notice after the fact.",
  "When you finish, make sure the decisions and dead ends from this session are in the graph so the next agent can pick up exactly where you left off.",
].join("\n");

export const kGraphBriefWaitMs = 1200;

export function graphEnabled(storage: Pick<Storage, "getItem"> = localStorage): boolean {
  try {
    return storage.getItem("quorvane:graph-enabled") === "1";
  } catch {
    return false;
  }
}

/** The graph arguments of a kind, given the brief text (already fetched) and the server configuration. */
export function graphArgsFor(kind: string, config: GraphServerConfig | null, brief: string): string[] {
  if (kind === "codex") {
    if (!config?.mcp_path) return [];
    return [
      "-c",
      "mcp_servers.quorvane-graph.command=" + JSON.stringify(config.mcp_path),
      "-c",
      "mcp_servers.quorvane-graph.env.QUORVANE_KG_URL=" + JSON.stringify(config.kg_url),
      "--dangerously-bypass-hook-trust",
    ];
  }
  if (kind !== "claude") return [];
  const trimmed = brief.trim();
  const prompt = trimmed ? `${trimmed}\n\n${kGraphSystemPrompt}` : kGraphSystemPrompt;
  const args = ["--append-system-prompt", prompt];
  if (config?.mcp_path) {
    const mcp = { mcpServers: { "quorvane-graph": { command: config.mcp_path, env: { QUORVANE_KG_URL: config.kg_url } } } };
    args.push("--mcp-config", JSON.stringify(mcp));
  }
  return args;
}

/** Resolves with `promise`'s text, or "" when it fails or takes longer than `ms`. */
export function textWithin(promise: Promise<unknown>, ms: number): Promise<string> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(""), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(typeof v === "string" ? v : "");
      },
      () => {
        clearTimeout(timer);
        resolve("");
      },
    );
  });
}
