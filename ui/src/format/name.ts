// Names of items as the screens write them. A name comes from whoever made the file, and some
// characters in it would make it read as another: a right-to-left override draws
// "fattura\u202Efdp.exe" as "fatturaexe.pdf", a line break in a dialog's question starts a
// line the question never had, 150 no-break spaces push ".exe" out of sight behind "fattura.pdf",
// and a hundred accents stacked on one letter draw as one. Those characters are shown as visible
// marks instead.

// First in the code marks: the character's number, as the standard writes it.
const codeMark = (c: string) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`;

// C0 controls (line feed, carriage return, tab, ...) and DEL have pictures of their own.
const CONTROLS = /[\u0000-\u001f\u007f]/g;
const controlPicture = (c: string) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0));

// Line and paragraph breaks beyond the C0 ones.
const BREAKS = /[\u0085\u2028\u2029]/g;
const NEWLINE_SYMBOL = '\u2424';

// C1 controls have no pictures; most fonts draw them as empty boxes, or not at all.
const C1_CONTROLS = /[\u0080-\u0084\u0086-\u009f]/g;

// Embeddings, overrides and isolates reorder the characters after them. The marks (LRM, RLM)
// only lean neutral characters one way; names written right to left use them, and they stay.
const DIRECTION_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;

// Blanks: the spaces of every width, and the characters that draw as nothing and have no part in
// a name's script (zero-width space, word joiner, byte-order mark, the Hangul fillers). The joiners
// (U+200C, U+200D) shape scripts and emoji, and stay.
const BLANKS = /[ \u00a0\u115f\u1160\u1680\u2000-\u200b\u202f\u205f\u2060\u3000\u3164\ufeff\uffa0]+/g;
const OPEN_BOX = '\u2423';
// A mark repeated more often than this is written once, with its count.
const FEW = 3;

/** One plain space stays; any other run of blanks is drawn, character by character. */
function blankMarks(run: string): string {
  if (run === ' ') return run;
  return run.replace(/(.)\1*/g, (group, blank: string) => {
    const mark = blank === ' ' ? OPEN_BOX : codeMark(blank);
    return group.length > FEW ? `${mark}\u00d7${group.length}` : mark.repeat(group.length);
  });
}

// Letters of some scripts carry several marks (Vietnamese two, pointed Hebrew up to four); more
// than that on one character only piles them into one place.
const MAX_MARKS = 4;
const MARK_RUNS = new RegExp(`\\p{M}{${MAX_MARKS + 1},}`, 'gu');
const DOTTED_CIRCLE = '\u25cc';

function markCount(run: string): string {
  const marks = Array.from(run);
  return `${marks.slice(0, MAX_MARKS).join('')}${DOTTED_CIRCLE}\u00d7${marks.length - MAX_MARKS}`;
}

/**
 * The name with line breaks, other controls, direction overrides, runs of blanks and piles of
 * combining marks shown as visible marks.
 */
export function visibleName(name: string): string {
  return name
    .replace(CONTROLS, controlPicture)
    .replace(BREAKS, NEWLINE_SYMBOL)
    .replace(C1_CONTROLS, codeMark)
    .replace(DIRECTION_CONTROLS, codeMark)
    .replace(BLANKS, blankMarks)
    .replace(MARK_RUNS, markCount);
}

// The longest extension kept apart from the rest of the name, its dot included.
const EXTENSION_MAX = 16;

/**
 * Where the end of a visible name starts that stays in view when the name is cut short: its
 * extension, the part from its last dot; the name's length when it has none.
 */
export function endOf(shown: string): number {
  const dot = shown.lastIndexOf('.');
  return dot > 0 && shown.length - dot <= EXTENSION_MAX ? dot : shown.length;
}

const graphemes = (text: string) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment);

// A name in a plain text (a notice, a dialog's question) longer than this is cut in its middle.
export const PLAIN_NAME_MAX = 48;
const PLAIN_END = 16;

/** The visible name, cut in its middle when it is long: its start and its end stay. */
export function shortName(name: string): string {
  const shown = graphemes(visibleName(name));
  if (shown.length <= PLAIN_NAME_MAX) return shown.join('');
  const head = PLAIN_NAME_MAX - PLAIN_END - 1;
  return `${shown.slice(0, head).join('')}\u2026${shown.slice(-PLAIN_END).join('')}`;
}

// First-strong isolate ... pop directional isolate: in plain text, what <bdi> is in the page.
const ISOLATE = '\u2068';
const END_ISOLATE = '\u2069';

/**
 * The short visible name set apart from the text around it, for plain texts (notices, dialogs):
 * its direction cannot spill into the sentence, nor the sentence's into it.
 */
export function isolatedName(name: string): string {
  return `${ISOLATE}${shortName(name)}${END_ISOLATE}`;
}
