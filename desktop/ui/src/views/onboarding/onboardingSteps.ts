export interface OnboardingStep {
  label: string;
  title: string;
  accent: string;
  body: string;
  bullets: string[];
}

export const ONBOARDING_STEPS: OnboardingStep[] = [
  {
    label: "WELCOME",
    title: "Quorvane Code",
    accent: "--mint",
    body: "A multi-agent coding cockpit — run Claude Code, opencode, and Codex side by side in tiled terminal panes, backed by a workspace manager that remembers exactly where you left off.",
    bullets: [
      "Multiple agents, multiple windows, one cockpit",
      "GitHub-native — PRs, checks, and reviews built in",
      "Everything below is optional. Skip anytime, revisit in Settings.",
    ],
  },
  {
    label: "WORKSPACES & AGENTS",
    title: "One repo, many agents",
    accent: "--mint",
    body: "Each workspace is tied to a repo and branch. Spawn Claude Code, opencode, or Codex into split panes and give each one its own task.",
    bullets: [
      "Split panes any direction, zoom one to full-screen and back",
      "Every agent gets a random name (Pluto, Vesper, Astrid…) so you can tell them apart at a glance",
      "Pop any pane into its own window — Teams-style — and it folds right back in when you close it",
    ],
  },
  {
    label: "GIT WORKTREES",
    title: "No more branch collisions",
    accent: "--yellow",
    body: 'Turn on "separate worktrees" for a workspace and every agent gets its own isolated git worktree instead of sharing one working directory.',
    bullets: [
      "Two agents can work on two branches of the same repo at once, safely",
      "Worktrees are cleaned up automatically when their pane closes",
    ],
  },
  {
    label: "PULL REQUESTS",
    title: "Review without leaving the cockpit",
    accent: "--blue",
    body: "Open PRs for your repo show up in the sidebar automatically, from any author — not just your own.",
    bullets: [
      "Live CI check status in the top bar for the branch you're on",
      'One click "review" checks out a PR\'s branch and hands it straight to an agent',
      "No manual git juggling to go look at someone else's change",
    ],
  },
  {
    label: "VOICE",
    title: "Push-to-talk dictation",
    accent: "--orange",
    body: "Hold a hotkey and talk — Quorvane transcribes locally (via Whisper) and types the result straight into the focused agent.",
    bullets: ["Configurable hotkey and microphone, all offline", "A small floating HUD shows recording/transcribing status"],
  },
  {
    label: "FRIENDS & CO-PILOT",
    title: "Bring a friend",
    accent: "--blue-dim",
    body: "Add friends by GitHub handle and see who's online and how many agents they're running.",
    bullets: [
      "Invite someone into a live co-pilot session sharing your panes",
      "Or just observe — watch a friend's terminal in real time, read-only",
    ],
  },
  {
    label: "QUORVANE GRAPH",
    title: "Agents that share understanding",
    accent: "--mint",
    body: "Opt in to Graph — a local knowledge graph agents write to and read from over MCP. Decisions, failed attempts, and file ownership persist across agents and sessions, so Agent B never rediscovers what Agent A already learned.",
    bullets: [
      "Local first: Postgres + pgvector in Docker, nothing leaves your machine",
      "Works with Claude Code, opencode, Codex — anything that speaks MCP",
      "Strictly opt-in — a guided setup walks you through everything",
    ],
  },
  {
    label: "COMMUNITY",
    title: "Join the Discord",
    accent: "--mint",
    body: "Ask questions, share workflows, report bugs, and get help from other Quorvane users. This link also lives in Settings → About if you need it later.",
    bullets: [],
  },
];
