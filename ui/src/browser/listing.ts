// What the file browser keeps of a listing answer. An answer that lacks a list, or an item that
// lacks a name, must not blank the window: missing lists read as empty, such items are skipped.
import type { Crumb, DriveItem, StorageUse } from '../service';

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

const isItem = (value: unknown): value is DriveItem =>
  isRecord(value) && typeof value.uid === 'string' && typeof value.name === 'string';

const isCrumb = (value: unknown): value is Crumb =>
  isRecord(value) && typeof value.uid === 'string' && typeof value.name === 'string';

export function readListing(answer: unknown): { items: DriveItem[]; crumbs: Crumb[]; storage: StorageUse | null } {
  const listing = isRecord(answer) ? answer : {};
  return {
    items: Array.isArray(listing.files) ? listing.files.filter(isItem) : [],
    crumbs: Array.isArray(listing.breadcrumb) ? listing.breadcrumb.filter(isCrumb) : [],
    storage: isRecord(listing.storage) ? (listing.storage as unknown as StorageUse) : null,
  };
}

/** Folders first, then by name in the locale's order; equal names keep the service's order. */
export function displayOrder(items: DriveItem[]): DriveItem[] {
  return [...items].sort((a, b) => {
    const aFolder = a.type === 'folder';
    const bFolder = b.type === 'folder';
    if (aFolder !== bFolder) return aFolder ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

/** The share of the storage limit in use, in whole per cent (halves up), at most 100. */
export function usedPercent(storage: StorageUse): number {
  return Math.min(100, Math.round(Number(storage.percentage) || 0));
}

/** The last component of a path, split at "/" or "\"; "file" when it is empty. */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() || 'file';
}
