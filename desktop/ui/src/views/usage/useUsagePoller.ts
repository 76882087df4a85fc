import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf } from "../../api/errors";
import type { ClaudeUsage } from "../../api/records";

export interface UsagePoller {
  reading: ClaudeUsage | null;
  error: string;
  loading: boolean;
  now: number;
  refresh: () => void;
}

export const kUsagePollMs = 180_000;
const kClockMs = 30_000;

/** Polls one account's limits; a failed call keeps the last reading and shows its error beside it. */
export function useUsagePoller(fetch: (force: boolean) => Promise<ClaudeUsage>, intervalMs = kUsagePollMs): UsagePoller {
  const [reading, setReading] = useState<ClaudeUsage | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [now, setNow] = useState(() => Date.now());
  const mounted = useRef(true);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;

  const load = useCallback(async (force: boolean) => {
    setLoading(true);
    setError("");
    try {
      const next = await fetchRef.current(force);
      if (mounted.current) setReading(next);
    } catch (failure) {
      if (mounted.current) setError(messageOf(failure));
    } finally {
      if (mounted.current) {
        setLoading(false);
        setNow(Date.now());
      }
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load(false);
    const poll = setInterval(() => void load(false), intervalMs);
    const clock = setInterval(() => setNow(Date.now()), kClockMs);
    return () => {
      mounted.current = false;
      clearInterval(poll);
      clearInterval(clock);
    };
  }, [load, intervalMs]);

  const refresh = useCallback(() => void load(true), [load]);
  return { reading, error, loading, now, refresh };
}
