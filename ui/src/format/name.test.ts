import { describe, expect, it } from 'vitest';
import { endOf, isolatedName, PLAIN_NAME_MAX, shortName, visibleName } from './name';

const NBSP = '\u00a0';
const ACUTE = '\u0301';

describe('visibleName', () => {
  it.each([
    ['an ordinary name', 'Relazione 2025 (v2).pdf', 'Relazione 2025 (v2).pdf'],
    ['names in scripts written right to left, with their marks', 'שלום\u200F.txt مرحبا', 'שלום\u200F.txt مرحبا'],
    ['line feed, carriage return and tab', 'a\nb\rc\td', 'a\u240Ab\u240Dc\u2409d'],
    ['NUL, escape and DEL', '\u0000\u001b\u007f', '\u2400\u241B\u2421'],
    ['other line and paragraph breaks', 'a\u0085b\u2028c\u2029d', 'a\u2424b\u2424c\u2424d'],
    ['overrides and embeddings', 'fattura\u202Efdp.exe\u202A\u202B\u202C\u202D', 'fattura[U+202E]fdp.exe[U+202A][U+202B][U+202C][U+202D]'],
    ['isolates', '\u2066a\u2067b\u2068c\u2069', '[U+2066]a[U+2067]b[U+2068]c[U+2069]'],
    ['C1 controls', 'a\u0080b\u009bc\u009f', 'a[U+0080]b[U+009B]c[U+009F]'],
    ['a long run of no-break spaces, counted', `fattura.pdf${NBSP.repeat(150)}.exe`, 'fattura.pdf[U+00A0]\u00d7150.exe'],
    ['a few plain spaces in a row, each drawn', 'a  b   c', 'a\u2423\u2423b\u2423\u2423\u2423c'],
    ['many plain spaces, counted', `a${' '.repeat(40)}.exe`, 'a\u2423\u00d740.exe'],
    ['one blank other than a plain space', `Foto${NBSP}2025 x\u2003y`, 'Foto[U+00A0]2025 x[U+2003]y'],
    ['a mixed run, each kind in turn', `a \u200b\u200b\u3000.exe`, 'a\u2423[U+200B][U+200B][U+3000].exe'],
    ['blanks that draw as nothing', 'a\ufeffb\u3164c', 'a[U+FEFF]b[U+3164]c'],
    ['joiners that shape scripts and emoji stay', 'می\u200cخواهم 👩\u200d💻', 'می\u200cخواهم 👩\u200d💻'],
    ['a few combining marks on a letter stay', 'Vie\u0323\u0302t e\u0301\u0300\u0302\u0303', 'Vie\u0323\u0302t e\u0301\u0300\u0302\u0303'],
    ['more than a few, counted after the first ones', `a${ACUTE.repeat(127)}.txt`, `a${ACUTE.repeat(4)}\u25cc\u00d7123.txt`],
  ])('%s', (_, name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });
});

describe('the end of a name that stays in view', () => {
  it.each([
    ['relazione.pdf', '.pdf'],
    ['archivio.tar.gz', '.gz'],
    ['Documenti', ''],
    ['.bashrc', ''],
    ['nome.con-una-coda-molto-lunga', ''],
  ])('%s keeps "%s"', (shown, end) => {
    expect(shown.slice(endOf(shown))).toBe(end);
  });
});

describe('names in plain texts', () => {
  it('a long name keeps its start and its end', () => {
    const short = shortName(`${'x'.repeat(10_000)}.exe`);
    expect(Array.from(short)).toHaveLength(PLAIN_NAME_MAX);
    expect(short).toMatch(/^x+\u2026x+\.exe$/);
    expect(shortName('breve.txt')).toBe('breve.txt');
  });

  it('is cut between characters, never between a letter and its marks', () => {
    const short = shortName(`${'e\u0301'.repeat(100)}.pdf`);
    expect(short).toBe(`${'e\u0301'.repeat(31)}\u2026${'e\u0301'.repeat(12)}.pdf`);
  });

  it('sets an isolated name apart with a first-strong isolate, its own isolates made visible', () => {
    expect(isolatedName('a\u2069b\n')).toBe('\u2068a[U+2069]b\u240A\u2069');
  });
});
