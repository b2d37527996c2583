// Headers, the generic JSON call and the error record of every failed service answer.
import { CANCELLED, httpFetch } from '../bridge';
import { nextTask } from '../nextTask';
import { SERVICE_ORIGIN } from './origin';
import { readToken } from './session';

/** Characters of an answer beyond which parsing it waits for a task of its own. */
const LONG_ANSWER = 1_000_000;

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: unknown,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/** The `error` member of a JSON object answer when it is a non-empty text. */
export function errorField(body: unknown): string | undefined {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return undefined;
  const error = (body as { error?: unknown }).error;
  return typeof error === 'string' && error !== '' ? error : undefined;
}

/** Sign-in and upload answers: JSON, else null (never the raw text). */
export function parseJsonOrNull(text: string): unknown {
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

export function commonHeaders(): Record<string, string> {
  return { Origin: SERVICE_ORIGIN, Referer: `${SERVICE_ORIGIN}/dashboard/drive` };
}

/** The headers of a call made for the session of `token`. */
export function sessionHeaders(token: string | null): Record<string, string> {
  return token ? { ...commonHeaders(), Authorization: `Bearer ${token}` } : commonHeaders();
}

/** Reads the token at the moment of the call, so a sign-in or sign-out applies at once. */
export async function authHeaders(): Promise<Record<string, string>> {
  return sessionHeaders(await readToken());
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  /** For an answer that may be larger than the native side's default bound (a folder listing). */
  answerLimit?: number;
  /** Aborting cancels the request, its answer's reading included. */
  signal?: AbortSignal;
}

export function jsonRequest(method: string, value: object): RequestOptions {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) };
}

// Header names compare without regard to case; a later header replaces an earlier one.
function mergeHeaders(...layers: Record<string, string>[]): Record<string, string> {
  const merged: Record<string, string> = {};
  for (const layer of layers) {
    for (const [name, value] of Object.entries(layer)) {
      for (const existing of Object.keys(merged)) {
        if (existing.toLowerCase() === name.toLowerCase()) delete merged[existing];
      }
      merged[name] = value;
    }
  }
  return merged;
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const headers = mergeHeaders(options.headers ?? {}, await authHeaders());
  const response = await httpFetch(SERVICE_ORIGIN + path, {
    method: options.method ?? 'GET',
    headers,
    body: options.body,
    answerLimit: options.answerLimit,
    signal: options.signal,
  });
  const text = await response.text();
  // A long answer is parsed in a task of its own: a folder of 100,000 items is some 20 MB, and
  // decoding and parsing it in one task held the page's thread for a quarter of a second.
  if (text.length > LONG_ANSWER) await nextTask();
  if (options.signal?.aborted) throw CANCELLED;
  let body: unknown = null;
  if (text !== '') {
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
  }
  if (!response.ok) throw new ApiError(errorField(body) ?? response.statusText, response.status, body);
  return body as T;
}
