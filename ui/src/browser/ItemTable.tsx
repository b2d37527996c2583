import { useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import type { DriveItem } from '../service';
import { ItemRow, type ItemActions } from './ItemRow';
import { useRowWindow } from './rowWindow';

/**
 * The keys of the drawn rows: each item's uid, which stays its row's key as the rows are
 * scrolled and from one listing to the next; a uid repeated among them gets its occurrence
 * number after it. Keys tell siblings apart, so only the drawn rows need them.
 */
export function rowKeys(items: DriveItem[]): string[] {
  const seen = new Map<string, number>();
  return items.map(({ uid }) => {
    const occurrence = seen.get(uid) ?? 0;
    seen.set(uid, occurrence + 1);
    return occurrence ? `${uid}#${occurrence}` : uid;
  });
}

/**
 * One object for the life of the table that calls the actions given last: the page makes new
 * actions every time it is drawn, and rows would be drawn again for that alone.
 */
function useLatestActions(actions: ItemActions): ItemActions {
  const latest = useRef(actions);
  useLayoutEffect(() => {
    latest.current = actions;
  });
  return useMemo(
    () => ({
      open: (item) => latest.current.open(item),
      download: (item) => latest.current.download(item),
      share: (item) => latest.current.share(item),
      trash: (item) => latest.current.trash(item),
      toggleFavorite: (item) => latest.current.toggleFavorite(item),
    }),
    [],
  );
}

/** Space for the rows left out above or below the drawn ones; not a row of the listing. */
function Gap({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={4} style={{ padding: 0, border: 'none' }} />
    </tr>
  );
}

/**
 * The table of a listing, items in display order. Only the rows in view of `scroller` (and a
 * margin around them) are in the document; the others are drawn as the list is scrolled to them.
 */
export function ItemTable({
  items,
  actions,
  scroller,
}: {
  items: DriveItem[];
  actions: ItemActions;
  scroller: RefObject<HTMLElement | null>;
}) {
  const body = useRef<HTMLTableSectionElement>(null);
  const rowActions = useLatestActions(actions);
  const { first, end, rowHeight } = useRowWindow(items.length, scroller, body);
  const shown = items.slice(first, end);
  const keys = rowKeys(shown);
  return (
    <div className="table">
      <table>
        <thead>
          <tr>
            <th>Nome</th>
            <th style={{ width: 100 }}>Dimensione</th>
            <th style={{ width: 120 }}>Modificato</th>
            <th style={{ width: 140 }} />
          </tr>
        </thead>
        <tbody ref={body}>
          <Gap key="above" height={first * rowHeight} />
          {shown.map((item, index) => (
            <ItemRow key={keys[index]} item={item} actions={rowActions} />
          ))}
          <Gap key="below" height={(items.length - first - shown.length) * rowHeight} />
        </tbody>
      </table>
    </div>
  );
}
