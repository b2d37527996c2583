// Failures reach the screens as ApiError (or another Error) with a message, or as the bare
// failure text of a native call, which carries no message: the screens then show their fallback.

/** The failure's message field, or the empty text when it has none. */
export function messageOf(failure: unknown): string {
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const { message } = failure as { message: unknown };
    if (typeof message === 'string') return message;
  }
  return '';
}

/** The failure's message, or the bare failure text itself. */
export function textOf(failure: unknown): string {
  return typeof failure === 'string' ? failure : messageOf(failure);
}
