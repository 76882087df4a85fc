export interface FakeGitHubPull {
  number: number;
  head: string;
  base: string;
  title: string;
  author: string;
  state: string;
  merged: boolean;
  reviews: { user: { login: string }; state: string; body: string }[];
}

export interface FakeGitHubRequest {
  method: string;
  path: string;
  token: string;
  body: string;
  at: number;
  status: number;
}

export class FakeGitHub {
  root: string;
  webBase: string;
  log: FakeGitHubRequest[];
  rateRemaining: number;
  addAccount(login: string, token?: string): string;
  revoke(token: string): void;
  addRepo(fullName: string, options?: { private?: boolean; collaborators?: string[]; defaultBranch?: string; files?: Record<string, string> }): unknown;
  commit(fullName: string, branch: string, files: Record<string, string>, options?: { from?: string; message?: string }): string;
  openPull(fullName: string, pull: { head: string; base?: string; title?: string; author: string; body?: string | null }): FakeGitHubPull;
  setCheckRuns(fullName: string, sha: string, runs: unknown[]): void;
  setBranchCheckRuns(fullName: string, branch: string, runs: unknown[]): void;
  addReview(fullName: string, number: number, review: { login: string; state: string; body?: string }): unknown;
  closePull(fullName: string, number: number): void;
  branchSha(fullName: string, branch: string): string;
  latencyMs: number;
  addFault(fault: { path: string; method?: string; status?: number; body?: unknown; headers?: Record<string, string>; latencyMs?: number; drop?: boolean; redirect?: string; times?: number }): void;
}

export interface RunningFakeGitHub {
  webBase: string;
  apiBase: string;
  fake: FakeGitHub;
  close(): Promise<void>;
}

export function startFakeGitHub(options?: { port?: number; root?: string; latencyMs?: number }): Promise<RunningFakeGitHub>;
export function seed(fake: FakeGitHub): string;

export const tools: {
  git(dir: string, ...args: string[]): string;
  remoteGit(dir: string, ...args: string[]): Promise<string>;
  scratch(): string;
  remove(dir: string): void;
};
