// Byte counts, dates and clock times as the screens write them (locale it-IT).

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count (number or decimal text): "1.13 KB". Anything that is not a finite number is "0 B". */
export function formatSize(value: number | string | null | undefined): string {
  const n = Number(value ?? 0);
  if (n === 0 || !Number.isFinite(n)) return '0 B';
  // Fractions and negatives stay in bytes; the unit list ends at TB.
  const exponent = Math.floor(Math.log(n) / Math.log(1024));
  const i = Number.isNaN(exponent) ? 0 : Math.min(Math.max(exponent, 0), UNITS.length - 1);
  return `${parseFloat((n / Math.pow(1024, i)).toFixed(2))} ${UNITS[i]}`;
}

// Made once and reused: setting up a formatter costs far more than formatting one date with it,
// and a listing writes one date per row (10,000 rows took some two seconds in the web view).
const DATE = new Intl.DateTimeFormat('it-IT', { day: '2-digit', month: 'short', year: 'numeric' });
const TIME = new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

function parseDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The local date of an ISO 8601 date-time: "05 mar 2025"; "—" when it is not a date. */
export function formatDate(text: string | null | undefined): string {
  const date = parseDate(text);
  if (!date) return '—';
  return DATE.format(date);
}

/** The local clock time of a date-time: "14:03:09"; "mai" when there is none. */
export function formatTime(text: string | null | undefined): string {
  if (!text) return 'mai';
  const date = parseDate(text);
  if (!date) return '—';
  return TIME.format(date);
}
