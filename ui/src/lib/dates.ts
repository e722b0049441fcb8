// Calendar days the user enters travel as the seconds since 1970 of that
// day's UTC midnight (for the start and the end of a range alike); dates the
// back end sends are shown in the local time zone.

// "YYYY-MM-DD" → seconds at 00:00 UTC of that day; null for an empty or
// unreadable value, which leaves the bound out.
export function dayToUtcSeconds(day: string): number | null {
  const match = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(day.trim());
  if (!match) return null;
  const ms = Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

export function localDateTimeText(seconds: number | undefined | null): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  return new Date(seconds * 1000).toLocaleString();
}

// A video's length as "m:ss" or "h:mm:ss"; anything not a positive finite
// number reads "0:00".
export function durationText(duration: unknown): string {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) return "0:00";
  const total = Math.round(duration);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}
