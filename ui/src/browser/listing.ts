// What the file browser keeps of a listing answer. An answer that is no listing (a page of HTML
// from something between us and the service, cut-off JSON, `null`, a list of the wrong type)
// fails with its reason, like an unreachable service: showing it as an empty folder would tell
// the user the folder is empty. Items that lack a name are skipped, and an answer without
// `breadcrumb` or `storage` (or with null there) has none.
import { EMPTY_ANSWER } from '../failure';
import { nextTask } from '../nextTask';
import type { Crumb, DriveItem, StorageUse } from '../service';

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

const isItem = (value: unknown): value is DriveItem =>
  isRecord(value) && typeof value.uid === 'string' && typeof value.name === 'string';

const isCrumb = (value: unknown): value is Crumb =>
  isRecord(value) && typeof value.uid === 'string' && typeof value.name === 'string';

interface FolderContents {
  items: DriveItem[];
  crumbs: Crumb[];
  storage: StorageUse | null;
}

/** The listing an answer holds, or the reason it holds none (a text for the failure notice). */
export function readListing(answer: unknown): FolderContents | string {
  if (answer === null) return EMPTY_ANSWER;
  // The service's answer text when it is not JSON.
  if (typeof answer === 'string') return 'risposta non in formato JSON';
  if (!isRecord(answer)) return 'risposta non valida';
  const { files, breadcrumb, storage } = answer;
  // The engine reads the same answer and needs `files` as much.
  if (!Array.isArray(files)) return 'risposta non valida: "files" non è un elenco';
  if (breadcrumb != null && !Array.isArray(breadcrumb)) return 'risposta non valida: "breadcrumb" non è un elenco';
  if (storage != null && !isRecord(storage)) return 'risposta non valida: "storage" non è un oggetto';
  return {
    items: files.filter(isItem),
    crumbs: Array.isArray(breadcrumb) ? breadcrumb.filter(isCrumb) : [],
    storage: isRecord(storage) ? (storage as unknown as StorageUse) : null,
  };
}

/** Folders before every other item, then names in the locale's order. */
function compareItems(a: DriveItem, b: DriveItem): number {
  const aFolder = a.type === 'folder';
  const bFolder = b.type === 'folder';
  if (aFolder !== bFolder) return aFolder ? -1 : 1;
  return a.name.localeCompare(b.name);
}

/** Items sorted in one go before the page gets its turn again. */
export const SORT_SLICE = 2048;

// Merges the sorted runs from[low, middle) and from[middle, high) into to[low, high); of two
// equal items the left run's comes first, which keeps the order stable.
function merge(from: DriveItem[], to: DriveItem[], low: number, middle: number, high: number) {
  let left = low;
  let right = middle;
  for (let at = low; at < high; at++) {
    const takeLeft = left < middle && (right >= high || compareItems(from[left], from[right]) <= 0);
    to[at] = takeLeft ? from[left++] : from[right++];
  }
}

/**
 * Folders first, then by name in the locale's order; equal names keep the service's order. A
 * long list is sorted in slices of SORT_SLICE items merged pairwise, with `pause` after each
 * step: 100,000 names sorted at once held the page's thread for about half a second.
 */
export async function displayOrder(items: DriveItem[], pause: () => Promise<void> = nextTask): Promise<DriveItem[]> {
  let from = items.slice();
  if (from.length <= SORT_SLICE) return from.sort(compareItems);
  for (let start = 0; start < from.length; start += SORT_SLICE) {
    const run = from.slice(start, start + SORT_SLICE).sort(compareItems);
    for (let i = 0; i < run.length; i++) from[start + i] = run[i];
    await pause();
  }
  let to = new Array<DriveItem>(from.length);
  for (let width = SORT_SLICE; width < from.length; width *= 2) {
    for (let low = 0; low < from.length; low += 2 * width) {
      merge(from, to, low, Math.min(low + width, from.length), Math.min(low + 2 * width, from.length));
      await pause();
    }
    [from, to] = [to, from];
  }
  return from;
}

/** The share of the storage limit in use, in whole per cent (halves up), at most 100. */
export function usedPercent(storage: StorageUse): number {
  return Math.min(100, Math.round(Number(storage.percentage) || 0));
}

/** The last component of a path, split at "/" or "\"; "file" when it is empty. */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() || 'file';
}
