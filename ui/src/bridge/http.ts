// A small fetch over the shell's HTTP facility. Unlike the page's own fetch it exposes every
// answer header, set-cookie included, and its requests pass the facility's URL allow-list.
import { base64ToBytes, bytesToBase64 } from './base64';
import { invoke } from './channel';

export interface HttpRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: Uint8Array | string | null;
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
  bytes(): Promise<Uint8Array>;
  text(): Promise<string>;
}

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export async function httpFetch(url: string, init: HttpRequest = {}): Promise<HttpResponse> {
  const body = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : init.body;
  const requestId = await invoke<number>('plugin:http|fetch', {
    method: init.method ?? 'GET',
    url,
    headers: Object.entries(init.headers ?? {}),
    data: body ? bytesToBase64(body) : null,
  });
  const answer = await invoke<SendAnswer>('plugin:http|fetch_send', { rid: requestId });

  let content: Promise<Uint8Array> | undefined;
  const bytes = () =>
    (content ??= invoke<{ data: string }>('plugin:http|fetch_read_body', { rid: answer.rid }).then(
      ({ data }) => base64ToBytes(data),
      (failure) => {
        invoke('plugin:http|fetch_cancel_body', { rid: answer.rid }).catch(() => {});
        throw failure;
      },
    ));
  return {
    status: answer.status,
    statusText: answer.statusText,
    url: answer.url,
    ok: answer.status >= 200 && answer.status < 300,
    headers: new HttpHeaders(answer.headers),
    bytes,
    text: async () => new TextDecoder().decode(await bytes()),
  };
}
