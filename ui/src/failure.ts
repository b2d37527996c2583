// Failures reach the screens as ApiError (or another Error) with a message, or as the bare
// failure text of a native call, which carries no message: the screens then show their fallback,
// followed by the reason the failure carries.
import { ApiError } from './service';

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

/**
 * Why the failure happened: its message or bare text, else the status of a service answer that
 * gave no reason (a code without a reason phrase, and no `error` in the body).
 */
export function reasonOf(failure: unknown): string {
  const text = textOf(failure);
  if (text) return text;
  return failure instanceof ApiError ? `HTTP ${failure.status}` : '';
}

/**
 * An error notice: the failure's message as it is (the service's own words), else the screen's
 * fallback text followed by the reason, so that no notice leaves the user guessing.
 */
export function noticeOf(fallback: string, failure: unknown): string {
  const message = messageOf(failure);
  if (message) return message;
  const reason = reasonOf(failure);
  return reason ? `${fallback}: ${reason}` : fallback;
}

/** The reason given for a service answer with no body where one was due. */
export const EMPTY_ANSWER = 'risposta vuota';
