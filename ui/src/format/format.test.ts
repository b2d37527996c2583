import { describe, expect, it } from 'vitest';
import { formatDate, formatSize, formatTime } from './format';

describe('formatSize', () => {
  it.each([
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1152, '1.13 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    ['2048', '2 KB'],
    [5 * 1024 ** 4, '5 TB'],
    [1024 ** 5, '1024 TB'],
  ])('%s bytes show %s', (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });

  it.each([[0], [''], ['abc'], [null], [undefined], [Number.NaN]])('%s shows 0 B', (value) => {
    expect(formatSize(value as number)).toBe('0 B');
  });
});

describe('formatDate (it-IT, local time in New York)', () => {
  it.each([
    ['2025-03-05T12:00:00Z', '05 mar 2025'],
    ['2025-01-15T12:00:00.000Z', '15 gen 2025'],
    ['2024-12-31T23:59:59Z', '31 dic 2024'],
    // Just after midnight UTC it is still the previous evening here.
    ['2025-06-01T00:30:00Z', '31 mag 2025'],
  ])('%s shows %s', (text, shown) => {
    expect(formatDate(text)).toBe(shown);
  });

  it('a text that is not a date shows a dash', () => {
    expect(formatDate('domani')).toBe('—');
    expect(formatDate(undefined)).toBe('—');
  });
});

describe('formatTime (it-IT, local time in New York)', () => {
  it.each([
    [null, 'mai'],
    ['', 'mai'],
    ['2025-03-05T19:03:09Z', '14:03:09'],
    ['2025-07-01T04:05:06.123456789+00:00', '00:05:06'],
  ])('%s shows %s', (text, shown) => {
    expect(formatTime(text)).toBe(shown);
  });
});
