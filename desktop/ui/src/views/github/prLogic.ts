// Texts and kinds of the pull-request views, kept apart from the components so they read in one place.

export interface CheckRun {
  name: string;
  status: string;
  conclusion: string | null;
  html_url: string | null;
}

export interface Review {
  author: string;
  state: string;
  body: string;
  submitted_at: string;
}

export interface PrDetails {
  checks: CheckRun[];
  reviews: Review[];
  head_ref: string;
  base_ref: string;
  state: string;
  merged: boolean;
  approved: boolean;
  approved_by?: string[];
}

/** "just now", "5m ago", "2h ago", "yesterday", "3d ago"; the future reads "just now". */
export function relativeAge(timestamp: string, now: number = Date.now()): string {
  const at = Date.parse(timestamp);
  if (Number.isNaN(at)) return "";
  const s = Math.floor((now - at) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 172800) return "yesterday";
  return `${Math.floor(s / 86400)}d ago`;
}

/** GitHub's "message" when the error carries its JSON, else the text; at most 120 characters. */
export function shortError(text: string): string {
  let out = text;
  const brace = text.indexOf("{");
  if (brace >= 0) {
    try {
      const parsed = JSON.parse(text.slice(brace)) as { message?: unknown };
      if (typeof parsed.message === "string" && parsed.message !== "") out = parsed.message;
    } catch {
      // Not JSON after all: the text itself.
    }
  }
  return out.length > 120 ? out.slice(0, 120) + "…" : out;
}

export type ChipKind = "success" | "failure" | "running" | "neutral";

export function checkKind(run: Pick<CheckRun, "status" | "conclusion">): ChipKind {
  if (run.conclusion === "success") return "success";
  if (run.conclusion === "failure" || run.conclusion === "timed_out") return "failure";
  if (run.status === "in_progress") return "running";
  return "neutral";
}

export const kChipGlyph: Record<ChipKind, string> = { success: "✓", failure: "✗", running: "●", neutral: "·" };

/** "changes requested · @bob" */
export function reviewLabel(review: Pick<Review, "state" | "author">): string {
  return `${review.state.replace("_", " ").toLowerCase()} · @${review.author}`;
}

/**
 * Whether `login` has approved: its latest deciding review is an approval. The back end reports every
 * approving reviewer, also those whose approval carries no text (the approvals this view sends have none).
 */
export function approvedBy(details: PrDetails | null, login: string | null): boolean {
  if (!details || !login) return false;
  if (details.approved_by) return details.approved_by.includes(login);
  return details.reviews.some((r) => r.author === login && r.state.toUpperCase() === "APPROVED");
}
