import { describe, expect, it } from 'vitest';
import { isolatedName, visibleName } from './name';

describe('visibleName', () => {
  it.each([
    ['an ordinary name', 'Relazione 2025 (v2).pdf', 'Relazione 2025 (v2).pdf'],
    ['names in scripts written right to left, with their marks', 'שלום\u200F.txt مرحبا', 'שלום\u200F.txt مرحبا'],
    ['line feed, carriage return and tab', 'a\nb\rc\td', 'a\u240Ab\u240Dc\u2409d'],
    ['NUL, escape and DEL', '\u0000\u001b\u007f', '\u2400\u241B\u2421'],
    ['other line and paragraph breaks', 'a\u0085b\u2028c\u2029d', 'a\u2424b\u2424c\u2424d'],
    ['overrides and embeddings', 'fattura\u202Efdp.exe\u202A\u202B\u202C\u202D', 'fattura[U+202E]fdp.exe[U+202A][U+202B][U+202C][U+202D]'],
    ['isolates', '\u2066a\u2067b\u2068c\u2069', '[U+2066]a[U+2067]b[U+2068]c[U+2069]'],
  ])('%s', (_, name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });

  it('sets an isolated name apart with a first-strong isolate, its own isolates made visible', () => {
    expect(isolatedName('a\u2069b\n')).toBe('\u2068a[U+2069]b\u240A\u2069');
  });
});
