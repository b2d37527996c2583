// Names of items as the screens write them. A name comes from whoever made the file, and some
// characters in it would make it read as another: a right-to-left override draws
// "fattura\u202Efdp.exe" as "fatturaexe.pdf", and a line break in a dialog's question starts a
// line the question never had. Those characters are shown as visible marks instead.

// C0 controls (line feed, carriage return, tab, ...) and DEL have pictures of their own.
const CONTROLS = /[\u0000-\u001f\u007f]/g;
const controlPicture = (c: string) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0));

// Line and paragraph breaks beyond the C0 ones.
const BREAKS = /[\u0085\u2028\u2029]/g;
const NEWLINE_SYMBOL = '\u2424';

// Embeddings, overrides and isolates reorder the characters after them. The marks (LRM, RLM)
// only lean neutral characters one way; names written right to left use them, and they stay.
const DIRECTION_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;
const codeMark = (c: string) => `[U+${c.charCodeAt(0).toString(16).toUpperCase()}]`;

/** The name with line breaks, other controls and direction overrides shown as visible marks. */
export function visibleName(name: string): string {
  return name.replace(CONTROLS, controlPicture).replace(BREAKS, NEWLINE_SYMBOL).replace(DIRECTION_CONTROLS, codeMark);
}

// First-strong isolate ... pop directional isolate: in plain text, what <bdi> is in the page.
const ISOLATE = '\u2068';
const END_ISOLATE = '\u2069';

/**
 * The visible name set apart from the text around it, for plain texts (notices, dialogs): its
 * direction cannot spill into the sentence, nor the sentence's into it.
 */
export function isolatedName(name: string): string {
  return `${ISOLATE}${visibleName(name)}${END_ISOLATE}`;
}
