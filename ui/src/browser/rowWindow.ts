// Which rows of a long table are in the document: those in view and a margin on each side. A
// folder of 10,000 items drawn whole took the web view some twenty seconds (style, layout and
// paint of every row); the rows in view take milliseconds, however long the folder.
import { useCallback, useEffect, useLayoutEffect, useState, type RefObject } from 'react';

/** Rows [first, end) are drawn; the rest are left out above and below. */
export interface RowWindow {
  first: number;
  end: number;
}

/** Rows drawn beyond each edge of the view, so that a scroll shows drawn rows at once. */
export const OVERSCAN = 8;
/** The row height assumed until a drawn row has been measured. */
const ROW_ESTIMATE = 49;

// The box's height; without a layout (a page not shown yet) it has none, and the window's
// height stands in.
const viewHeight = (box: HTMLElement | null) => box?.clientHeight || globalThis.innerHeight;

/**
 * The rows to draw for a view of `height` pixels scrolled to `scrollTop`, in a scrolling box
 * whose table body starts `bodyTop` pixels from its top, with rows `rowHeight` pixels high.
 */
export function rowWindow(
  view: { scrollTop: number; height: number; bodyTop: number },
  rowHeight: number,
  count: number,
): RowWindow {
  const top = view.scrollTop - view.bodyTop;
  const end = Math.max(0, Math.min(count, Math.ceil((top + view.height) / rowHeight) + OVERSCAN));
  // A view below the end of the list (a list that has just become shorter) shows its last rows.
  const inView = Math.min(Math.floor(top / rowHeight), end - Math.ceil(view.height / rowHeight));
  return { first: Math.max(0, inView - OVERSCAN), end };
}

/**
 * The window of rows to draw for a table of `count` rows whose body is `body`, inside the
 * scrolling box `scroller`, and the measured height of one row (every row has the same), for the
 * space that stands in for the rows left out. Follows scrolling and resizing.
 */
export function useRowWindow(
  count: number,
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLTableSectionElement | null>,
): RowWindow & { rowHeight: number } {
  // The first drawing, before anything is measured, fills the box from the top: drawing more
  // rows only to drop them once measured would cost the page its first frame.
  const [drawn, setDrawn] = useState(() => ({
    ...rowWindow({ scrollTop: 0, height: viewHeight(scroller.current), bodyTop: 0 }, ROW_ESTIMATE, count),
    rowHeight: ROW_ESTIMATE,
  }));

  const update = useCallback(() => {
    const box = scroller.current;
    const rows = body.current;
    if (!box || !rows) return;
    const measured = rows.querySelector('tr:not([aria-hidden])')?.getBoundingClientRect().height;
    const boxTop = box.getBoundingClientRect().top - box.scrollTop;
    const view = {
      scrollTop: box.scrollTop,
      height: viewHeight(box),
      bodyTop: rows.getBoundingClientRect().top - boxTop,
    };
    setDrawn((current) => {
      const rowHeight = measured || current.rowHeight;
      const next = rowWindow(view, rowHeight, count);
      const same = current.first === next.first && current.end === next.end && current.rowHeight === rowHeight;
      return same ? current : { ...next, rowHeight };
    });
  }, [count, scroller, body]);

  // Before the first paint of every count, so the rows in view are the ones painted.
  useLayoutEffect(update, [update]);

  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    box.addEventListener('scroll', update, { passive: true });
    globalThis.addEventListener('resize', update);
    return () => {
      box.removeEventListener('scroll', update);
      globalThis.removeEventListener('resize', update);
    };
  }, [scroller, update]);

  return drawn;
}
