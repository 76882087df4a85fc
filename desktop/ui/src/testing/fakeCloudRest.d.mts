export interface CloudRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

// `raw` is sent as it stands (for answers that are not JSON).
export interface CloudAnswer {
  status?: number;
  body?: unknown;
  raw?: string;
}

export interface RunningFakeCloudRest {
  url: string;
  anonKey: string;
  requests: CloudRequest[];
  // "GET /rest/v1/friendships", "POST /rest/v1/rpc/lookup_handle", …
  on(route: string, answer: (request: CloudRequest) => CloudAnswer): void;
  // Answers as PostgREST does for a failed statement.
  fail(route: string, message: string, status?: number): void;
  // A session token for the user, whom the user lookup then knows.
  tokenFor(userId: string, email?: string): string;
  close(): Promise<void>;
}

export function startFakeCloudRest(): Promise<RunningFakeCloudRest>;
