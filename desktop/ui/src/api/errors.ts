// Rejections of the page library carry plain text; errors of libraries carry a message.
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** Lets work run without waiting for it; a failure goes to the console as "<what> failed: <text>". */
export function fireAndForget(work: Promise<unknown>, what: string): void {
  work.catch((error) => console.error(`${what} failed:`, messageOf(error)));
}
