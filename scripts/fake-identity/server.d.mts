export interface FakeIdentityOptions {
  port?: number;
  anonKey?: string;
  email?: string;
  name?: string;
  avatarUrl?: string;
}

export interface FakeProfile {
  id: string;
  handle: string;
  display_name: string | null;
  avatar_url: string | null;
  created_at: string;
}

export interface FakeUserStats {
  id: string;
  prompts_sent: number;
  agents_launched: number;
  workspaces_created: number;
  tokens_total: number;
  cost_usd_micros: number;
}

export interface FakeUsageDay {
  id: string;
  day: string;
  tokens_total: number;
  cost_usd_micros: number;
}

export interface FakeIdentityState {
  anonKey: string;
  user: { id: string; email: string; user_metadata: Record<string, string> };
  profiles: Map<string, FakeProfile>;
  revoked: Set<string>;
  referrals: Array<{ inviter: string }>;
  userStats: Map<string, FakeUserStats>;
  usageDaily: FakeUsageDay[];
  rpcCalls: Array<{ name: string; caller: string; args: Record<string, number> }>;
  log: string[];
}

export interface RunningFakeIdentity {
  url: string;
  anonKey: string;
  state: FakeIdentityState;
  close(): Promise<void>;
}

export function startFakeIdentity(options?: FakeIdentityOptions): Promise<RunningFakeIdentity>;

// Token helpers shared with the local cloud stand-in (scripts/local-cloud).
export function signJwt(secret: Buffer | string, claims: Record<string, unknown>): string;
export function verifyJwt(secret: Buffer | string, token: string): Record<string, unknown> | null;
export function safeEqual(a: string, b: string): boolean;
