// "mm:ss", minutes growing past two digits without limit.
export function format_elapsed(totalSeconds: number): string {
  const secs = Math.max(0, Math.floor(totalSeconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(secs / 60))}:${pad(secs % 60)}`;
}

// Level events run from 0 to 0.2; the bar shows four times that as a percentage, rounded
// half up and capped at a full bar.
export function level_fill_percent(value: number): number {
  if (!(value > 0)) return 0;
  return Math.min(100, Math.floor(value * 400 + 0.5));
}
