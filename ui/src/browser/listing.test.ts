import { describe, expect, it } from 'vitest';
import type { DriveItem } from '../service';
import { SORT_SLICE, displayOrder } from './listing';

// Names drawn from a few that tie and differ only in case or accent, so stability and the
// locale's order both show; uids number the service's order.
function items(count: number): DriveItem[] {
  const names = ['b', 'B', 'a', 'à', 'a.txt', 'Z', 'z'];
  let seed = 7;
  return Array.from({ length: count }, (_, i) => {
    seed = (seed * 48271) % 2147483647;
    return { uid: String(i), name: names[seed % names.length], type: seed % 5 === 0 ? 'folder' : 'file' };
  });
}

// The same order worked out in one go by the built-in stable sort.
const atOnce = (list: DriveItem[]) =>
  [...list].sort((a, b) =>
    a.type === 'folder' && b.type !== 'folder' ? -1 : b.type === 'folder' && a.type !== 'folder' ? 1 : a.name.localeCompare(b.name),
  );

describe('displayOrder', () => {
  it.each([0, 1, SORT_SLICE, SORT_SLICE + 1, 3 * SORT_SLICE + 5])(
    '%s items: folders first, names in locale order, ties in the service order',
    async (count) => {
      let pauses = 0;
      const list = items(count);
      const ordered = await displayOrder(list, async () => void pauses++);
      expect(ordered.map((item) => item.uid)).toEqual(atOnce(list).map((item) => item.uid));
      // A long list leaves the page its turn between slices; a short one is sorted in one go.
      expect(pauses > 0).toBe(count > SORT_SLICE);
    },
  );
});
