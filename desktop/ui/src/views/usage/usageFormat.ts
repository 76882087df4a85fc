// Texts of the usage meters: countdowns to a reset, the age of a reading, money in minor units and
// compact token counts. Pure functions; every odd input (a missing reset, a huge exponent) still draws.

/** "in 1 hr 30 min", "in 1d 2 hr"; the short form drops the hours from a day or more. */
export function countdown(resetsAt: string | null | undefined, now: number, short = false): string {
  const at = resetsAt ? Date.parse(resetsAt) : NaN;
  const d = at - now;
  if (!Number.isFinite(d) || d <= 0) return "now";
  const m = Math.round(d / 60_000);
  if (m < 60) return `in ${m} min`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h < 24) return r === 0 ? `in ${h} hr` : `in ${h} hr ${r} min`;
  const days = Math.floor(h / 24);
  const hours = h % 24;
  if (short || hours === 0) return `in ${days}d`;
  return `in ${days}d ${hours} hr`;
}

/** "just now", "50 min ago", "2 hr ago". */
export function age(fetchedAtMs: number, now: number): string {
  const s = Math.max(0, Math.round((now - fetchedAtMs) / 1000));
  if (s < 45) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  return `${Math.round(m / 60)} hr ago`;
}

const kSymbols: Record<string, string> = { EUR: "€", USD: "$", GBP: "£" };

/** Minor units as "$12.34", or "12.34 CHF" for a currency without a symbol here. */
export function money(minor: number, exponent: number, currency: string): string {
  // toFixed takes 0 to 100 digits: an exponent outside that is drawn at the nearest bound.
  const digits = Math.min(100, Math.max(0, Math.trunc(Number.isFinite(exponent) ? exponent : 0)));
  const value = minor / Math.pow(10, Number.isFinite(exponent) ? exponent : 0);
  const text = Number.isFinite(value) ? value.toFixed(digits) : String(value);
  const symbol = kSymbols[currency];
  return symbol ? `${symbol}${text}` : `${text} ${currency}`;
}

/** 1234 as "1.2K": compact notation with at most one decimal. */
export function compact(value: number): string {
  return new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 }).format(value);
}

/** A percent for a track's width: clamped to 0..100, and 0 for anything that is not a number. */
export function trackWidth(percent: number): number {
  if (!Number.isFinite(percent)) return percent > 0 ? 100 : 0;
  return Math.min(100, Math.max(0, percent));
}

export const roundedPercent = (percent: number) => `${Number.isFinite(percent) ? Math.round(percent) : 0}%`;
