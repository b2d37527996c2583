// A small fetch over the shell's HTTP facility. Unlike the page's own fetch it exposes every
// answer header, set-cookie included, and its requests pass the facility's URL allow-list.
// A body of any size goes out without being held in memory: a picked file is named by its path
// and read from disk by the native side, a Blob (a dropped file) is sent in slices. An answer's
// body comes back as the answer to a request of the page's own to the address the native side
// gives, as bytes the web view decodes itself.
import { invoke } from './channel';

/** Text, a file the user picked (by its path), or a Blob such as a dropped file. */
export type BodyPart = string | { path: string } | Blob;

export interface HttpRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string | BodyPart[] | null;
  /** Aborting cancels the request, also while its body is being sent or its answer read. */
  signal?: AbortSignal;
  /** The largest answer body taken, in bytes, when it may be larger than the native side's default. */
  answerLimit?: number;
  /** The request opens or ends a session: the cookies of the last one are forgotten before it goes. */
  forgetCookies?: boolean;
  /** Called once the native side has taken the request (its cookies forgotten), before it is sent. */
  handedOver?: () => void;
}

export class HttpHeaders {
  constructor(private readonly pairs: ReadonlyArray<readonly [string, string]>) {}

  /** All values of a header, joined by ", " as the page's own fetch does; null when absent. */
  get(name: string): string | null {
    const wanted = name.toLowerCase();
    const values = this.pairs.filter(([n]) => n.toLowerCase() === wanted).map(([, v]) => v);
    return values.length ? values.join(', ') : null;
  }
}

export interface HttpResponse {
  status: number;
  statusText: string;
  url: string;
  ok: boolean;
  headers: HttpHeaders;
  text(): Promise<string>;
  /** Lets the native side free an answer body that will not be read. */
  discard(): Promise<void>;
}

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** Slices of a Blob body: a few MiB each, one in flight at a time. */
export const SLICE_BYTES = 4 * 1024 * 1024;

/** The request no longer takes its body (answered early, or cancelled): its answer says why. */
class BodyRefused extends Error {}

// Gives a buffer's memory back at once rather than when the collector next runs: at the pace of
// an upload, garbage slices would otherwise pile up to hundreds of MiB before a collection.
const release = (bytes: Uint8Array<ArrayBuffer>) => bytes.buffer.transfer(0);

/**
 * The Blob's bytes in slices of SLICE_BYTES (the last one shorter). Each slice is read as a
 * stream of its own: a stream of the whole Blob reads ahead of a slow sender without bound.
 */
async function* slicesOf(blob: Blob): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  for (let at = 0; at < blob.size; at += SLICE_BYTES) {
    const slice = new Uint8Array(Math.min(SLICE_BYTES, blob.size - at));
    const reader = (blob.slice(at, at + slice.length).stream() as ReadableStream<Uint8Array<ArrayBuffer>>).getReader();
    let filled = 0;
    for (;;) {
      const { value: chunk, done } = await reader.read();
      if (done) break;
      if (filled + chunk.length > slice.length) throw new Error('the file changed while it was read');
      slice.set(chunk, filled);
      filled += chunk.length;
      release(chunk);
    }
    if (filled !== slice.length) throw new Error('the file changed while it was read');
    yield slice;
  }
}

async function sendStream(address: string, blob: Blob): Promise<void> {
  const slices = slicesOf(blob);
  let next = slices.next();
  try {
    for (let read = await next; !read.done; read = await next) {
      // The next slice is read from disk while this one goes to the native side.
      next = slices.next();
      const answer = await fetch(address, { method: 'POST', body: read.value });
      release(read.value);
      if (answer.status === 410) throw new BodyRefused(await answer.text());
      if (!answer.ok) throw new Error((await answer.text()) || `slice refused (${answer.status})`);
    }
  } finally {
    next.catch(() => {});
  }
}

function describe(part: BodyPart): Record<string, unknown> {
  if (typeof part === 'string') return { text: part };
  if (part instanceof Blob) return { stream: part.size };
  return { path: part.path };
}

/** What a request, or the reading of its answer, fails with once its signal was aborted. */
export const CANCELLED = 'request cancelled';

export async function httpFetch(url: string, init: HttpRequest = {}): Promise<HttpResponse> {
  const { signal } = init;
  const parts = init.body === undefined || init.body === null ? null : typeof init.body === 'string' ? [init.body] : init.body;
  if (signal?.aborted) throw CANCELLED;
  const started = await invoke<number | { rid: number; streams: string[] }>('plugin:http|fetch', {
    method: init.method ?? 'GET',
    url,
    headers: Object.entries(init.headers ?? {}),
    body: parts && parts.map(describe),
    ...(init.answerLimit === undefined ? {} : { answerLimit: init.answerLimit }),
    ...(init.forgetCookies ? { forgetCookies: true } : {}),
  });
  init.handedOver?.();
  const requestId = typeof started === 'number' ? started : started.rid;
  const cancel = () => invoke('plugin:http|fetch_cancel', { rid: requestId }).catch(() => {});
  signal?.addEventListener('abort', cancel);
  let answer: SendAnswer;
  try {
    if (signal?.aborted) await cancel();
    const sending = invoke<SendAnswer>('plugin:http|fetch_send', { rid: requestId });
    // Awaited below, once the body is out; it may fail before (a cancel, the service gone).
    sending.catch(() => {});
    if (typeof started !== 'number') {
      const blobs = (parts ?? []).filter((part): part is Blob => part instanceof Blob);
      try {
        for (const [index, address] of started.streams.entries()) await sendStream(address, blobs[index]);
      } catch (failure) {
        if (!(failure instanceof BodyRefused)) {
          // The body cannot be completed (a dropped file became unreadable): that is the reason.
          await cancel();
          throw failure;
        }
      }
    }
    answer = await sending;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }

  let content: Promise<string> | undefined;
  const read = async () => {
    // An answer nobody waits for any more is freed unread, on the native side too: a large one
    // costs its size again in the web process and once more as text.
    if (signal?.aborted) {
      invoke('plugin:http|fetch_cancel_body', { rid: answer.rid }).catch(() => {});
      throw CANCELLED;
    }
    const { address } = await invoke<{ address: string }>('plugin:http|fetch_read_body', { rid: answer.rid }).catch(
      (failure) => {
        invoke('plugin:http|fetch_cancel_body', { rid: answer.rid }).catch(() => {});
        throw failure;
      },
    );
    // The web view's own fetch takes the bytes and decodes them as UTF-8: the body is never
    // turned into text on the native side nor copied through the channel. The address is
    // fetched even after an abort, as that is what frees the answer handed over to it.
    const body = await fetch(address);
    if (signal?.aborted) {
      await body.body?.cancel();
      throw CANCELLED;
    }
    const decoded = await body.text();
    if (!body.ok) throw decoded || `the answer body could not be read (${body.status})`;
    if (signal?.aborted) throw CANCELLED;
    return decoded;
  };
  const text = () => (content ??= read());
  return {
    status: answer.status,
    statusText: answer.statusText,
    url: answer.url,
    ok: answer.status >= 200 && answer.status < 300,
    headers: new HttpHeaders(answer.headers),
    text,
    discard: async () => {
      if (content) return;
      content = Promise.reject('the answer body was discarded');
      content.catch(() => {});
      await invoke('plugin:http|fetch_cancel_body', { rid: answer.rid });
    },
  };
}
