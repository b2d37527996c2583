import { describe, expect, it } from 'vitest';
import type { DriveItem } from '../service';
import { rowKeys } from './ItemTable';
import { OVERSCAN, rowWindow } from './rowWindow';

describe('rowWindow', () => {
  // A view 490 px high (ten rows of 49 px) over a body that starts 100 px down the box.
  const view = (scrollTop: number) => ({ scrollTop, height: 490, bodyTop: 100 });

  it.each([
    ['the top, body not yet reached', 0, 10_000, { first: 0, end: 8 + OVERSCAN }],
    ['row 5,000 at the top edge', 100 + 49 * 5000, 10_000, { first: 5000 - OVERSCAN, end: 5010 + OVERSCAN }],
    ['half a row past row 5,000', 100 + 49 * 5000 + 24, 10_000, { first: 5000 - OVERSCAN, end: 5011 + OVERSCAN }],
    ['the end of the list', 100 + 49 * 9990, 10_000, { first: 9990 - OVERSCAN, end: 10_000 }],
    ['a list shorter than the view', 0, 5, { first: 0, end: 5 }],
    ['an empty list', 0, 0, { first: 0, end: 0 }],
    ['a view below the end of a list that became shorter', 100 + 49 * 5000, 20, { first: 10 - OVERSCAN, end: 20 }],
  ])('%s', (_, scrollTop, count, drawn) => {
    expect(rowWindow(view(scrollTop), 49, count)).toEqual(drawn);
  });
});

describe('rowKeys', () => {
  const item = (uid: string): DriveItem => ({ uid, name: uid, type: 'file' });

  it('keys each row by its uid, a repeated uid by its occurrence', () => {
    expect(rowKeys(['a', 'b', 'a', 'a'].map(item))).toEqual(['a', 'b', 'a#1', 'a#2']);
  });
});
