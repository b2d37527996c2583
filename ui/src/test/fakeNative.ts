// An in-memory native side for the tests: it answers the bridge's calls the way docs/bridge.md
// describes and records them. Any call it was not set up for is recorded as unexpected, and so
// is an answer body the page neither read nor discarded; either fails the test when it ends.
import { afterEach, beforeEach, expect, vi } from 'vitest';

export const ORIGIN = 'https://drive.quelto.com';
const STREAMS = 'quelto://localhost/_body/';
const ANSWERS = 'quelto://localhost/_answer/';

export interface HttpCall {
  method: string;
  url: string;
  /** The address without the service origin: "/api/drive/files?parentId=a". */
  path: string;
  headers: Record<string, string>;
  /** The body as the page described it: text, picked paths and streams ({stream: size}). */
  parts: Record<string, unknown>[] | null;
  /** The whole body as it went out, once it has. */
  body: Uint8Array | null;
  text: string;
  /** The sizes of the slices each stream part came in. */
  slices: number[][];
  json(): unknown;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  headers?: [string, string][];
  /** An object is sent as JSON, a text as it is. */
  body?: unknown;
}

export type Reply = FakeAnswer | { unreachable: string } | ((call: HttpCall) => FakeAnswer | Promise<FakeAnswer>);

const REASONS: Record<number, string> = {
  200: 'OK',
  201: 'Created',
  204: 'No Content',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  500: 'Internal Server Error',
};

/** A stream part being fed by the page, slice by slice. */
interface Stream {
  size: number;
  slices: Uint8Array[];
  closed: string | null;
  complete: Promise<void>;
  settle: (closed?: string) => void;
}

interface Pending {
  call: HttpCall;
  streams: Stream[];
  cancelled: boolean;
}

export class FakeNative {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly unexpected: string[] = [];
  readonly http: HttpCall[] = [];
  /** The store file's keys as the interface left them in memory, and what the last save wrote. */
  store: Record<string, unknown> = {};
  saved: Record<string, unknown> | null = null;
  readonly dialogAnswers: (string | string[] | null)[] = [];
  /** Files the user picked, by path: a body may name them. */
  readonly files: Record<string, Uint8Array> = {};
  readonly opened: string[] = [];
  readonly commands: Record<string, (args: Record<string, unknown>) => unknown> = {};
  private onDisk: Record<string, unknown> = {};
  private readonly failures: Record<string, string> = {};
  private readonly routes: { method: string; path: string; reply: Reply; once: boolean }[] = [];
  private readonly pending = new Map<number, Pending>();
  private readonly streams = new Map<string, Stream>();
  private readonly bodies = new Map<number, { body: Uint8Array; call: HttpCall }>();
  /** Bodies handed over by fetch_read_body, by address, until the page fetches them. */
  private readonly handedOver = new Map<string, Uint8Array>();
  private readonly listeners = new Map<number, string>();
  private nextId = 1;

  private readonly onCall = (event: Event) => {
    // The shell's script sees a copy of what the page dispatched, in a world of its own.
    const { id, cmd, args } = structuredClone((event as CustomEvent).detail);
    const answer = (outcome: Record<string, unknown>) =>
      document.dispatchEvent(new CustomEvent('quelto:answer', { detail: structuredClone({ id, ...outcome }) }));
    this.receive(cmd, args).then(
      (ok) => answer({ ok: ok === undefined ? null : ok }),
      (failure: Error) => answer({ err: failure.message }),
    );
  };

  install(): this {
    document.addEventListener('quelto:call', this.onCall);
    // The page POSTs the slices of a stream to the address the fetch gave, and GETs an answer's
    // body from the address that fetch_read_body gave.
    vi.stubGlobal('fetch', async (address: string, init?: RequestInit) => {
      if (String(address).startsWith(ANSWERS)) return this.answerBody(String(address), init?.method ?? 'GET');
      // Copied now, as the web view does: the page may release its buffer right after.
      const { status, text } = await this.slice(String(address), init?.method ?? 'GET', new Uint8Array(init?.body as Uint8Array));
      return new Response(status === 204 ? null : text, { status });
    });
    return this;
  }

  uninstall(): void {
    document.removeEventListener('quelto:call', this.onCall);
    vi.unstubAllGlobals();
  }

  /** Answers every request with this method and address (path with query). */
  route(method: string, path: string, reply: Reply): this {
    this.routes.push({ method, path, reply, once: false });
    return this;
  }

  /** Answers the next such request only, before any other route; later ones use other routes. */
  routeOnce(method: string, path: string, reply: Reply): this {
    this.routes.push({ method, path, reply, once: true });
    return this;
  }

  /** Makes a command fail with this text, as the native side rejects. */
  fail(cmd: string, text: string): this {
    this.failures[cmd] = text;
    return this;
  }

  /** A sign-in left in the store file by an earlier run. */
  signedIn(token = 'tok', user: object = { uid: 'u1', email: 'ada@example.com' }): this {
    this.store = { 'auth.token': token, 'auth.user': user };
    this.onDisk = structuredClone(this.store);
    return this;
  }

  requests(method?: string, path?: string): HttpCall[] {
    return this.http.filter((c) => (!method || c.method === method) && (!path || c.path === path));
  }

  commandCalls(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  listening(event: string): number {
    return [...this.listeners.values()].filter((e) => e === event).length;
  }

  /** Sends an event to every listener of it, as the shell does. */
  emit(event: string, payload: unknown): void {
    for (const [id, name] of this.listeners) {
      if (name === event) window.__quelto_bridge!.emit(id, event, structuredClone(payload));
    }
  }

  /** Answer bodies that the page has neither read nor discarded. */
  unreadBodies(): string[] {
    return [
      ...[...this.bodies.values()].map(({ call }) => `answer body of ${call.method} ${call.path} left unread`),
      ...[...this.handedOver.keys()].map((address) => `answer body at ${address} never fetched`),
    ];
  }

  /** A GET of the address where fetch_read_body placed a body: served once. */
  private async answerBody(address: string, method: string): Promise<Response> {
    if (method !== 'GET') this.unexpectedCall(`${method} of ${address}`);
    await Promise.resolve();
    const body = this.handedOver.get(address);
    if (!body) return new Response('no answer at this address', { status: 404 });
    this.handedOver.delete(address);
    return new Response(body as Uint8Array<ArrayBuffer>, { status: 200 });
  }

  private unexpectedCall(what: string): never {
    this.unexpected.push(what);
    throw new Error(`unexpected ${what}`);
  }

  private async receive(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    if (cmd in this.failures) throw new Error(this.failures[cmd]);
    return structuredClone(await this.answer(cmd, args));
  }

  private async answer(cmd: string, args: Record<string, any>): Promise<unknown> {
    switch (cmd) {
      case 'plugin:store|load':
        return 1;
      case 'plugin:store|get':
        return args.key in this.store ? [this.store[args.key], true] : [null, false];
      case 'plugin:store|set':
        this.store[args.key] = args.value;
        return null;
      case 'plugin:store|delete': {
        const existed = args.key in this.store;
        delete this.store[args.key];
        return existed;
      }
      case 'plugin:store|save':
        this.saved = structuredClone(this.store);
        this.onDisk = structuredClone(this.store);
        return null;
      case 'plugin:store|reload':
        this.store = structuredClone(this.onDisk);
        return null;
      case 'plugin:http|fetch':
        return this.startRequest(args);
      case 'plugin:http|fetch_send':
        return this.send(args.rid);
      case 'plugin:http|fetch_read_body': {
        const read = this.bodies.get(args.rid) ?? this.unexpectedCall(`body read of ${args.rid}`);
        this.bodies.delete(args.rid);
        const address = `${ANSWERS}${args.rid}`;
        this.handedOver.set(address, read.body);
        return { address };
      }
      case 'plugin:http|fetch_cancel_body':
        this.bodies.delete(args.rid);
        return null;
      case 'plugin:http|fetch_cancel':
        this.cancel(args.rid);
        return null;
      case 'plugin:dialog|open':
        if (!this.dialogAnswers.length) this.unexpectedCall(`dialog ${JSON.stringify(args)}`);
        return this.dialogAnswers.shift();
      case 'plugin:event|listen': {
        const id = this.nextId++;
        this.listeners.set(id, args.event);
        return id;
      }
      case 'plugin:event|unlisten':
        this.listeners.delete(args.id);
        return null;
      case 'plugin:opener|open_url':
        this.opened.push(args.url);
        return null;
      case 'plugin:opener|open_path':
        throw new Error('Command plugin:opener|open_path not allowed by ACL');
      default:
        if (this.commands[cmd]) return this.commands[cmd](args);
        return this.unexpectedCall(`command ${cmd} ${JSON.stringify(args)}`);
    }
  }

  private startRequest(args: Record<string, any>): unknown {
    const headers: Record<string, string> = {};
    for (const [name, value] of args.headers as [string, string][]) headers[name] = value;
    const url: string = args.url;
    const parts: Record<string, unknown>[] | null = args.body;
    for (const part of parts ?? []) {
      if (typeof part.path === 'string' && !this.files[part.path]) {
        throw new Error(`http fetch: path not picked by the user: ${part.path}`);
      }
    }
    const call: HttpCall = {
      method: args.method,
      url,
      path: url.startsWith(ORIGIN) ? url.slice(ORIGIN.length) : url,
      headers,
      parts,
      body: null,
      text: '',
      slices: [],
      json: () => JSON.parse(call.text),
    };
    const id = this.nextId++;
    const addresses: string[] = [];
    const streams: Stream[] = [];
    for (const part of parts ?? []) {
      if (typeof part.stream !== 'number') continue;
      let settle!: (closed?: string) => void;
      const complete = new Promise<void>((resolve, reject) => {
        settle = (closed) => (closed ? reject(new Error(closed)) : resolve());
      });
      complete.catch(() => {});
      const stream: Stream = { size: part.stream, slices: [], closed: null, complete, settle };
      if (stream.size === 0) settle();
      const address = `${STREAMS}${id}-${streams.length}`;
      this.streams.set(address, stream);
      streams.push(stream);
      addresses.push(address);
    }
    this.pending.set(id, { call, streams, cancelled: false });
    return addresses.length ? { rid: id, streams: addresses } : id;
  }

  /** A POST of one slice of a stream to the address the fetch handed out. */
  private async slice(address: string, method: string, bytes: Uint8Array): Promise<{ status: number; text: string }> {
    const stream = this.streams.get(address) ?? this.unexpectedCall(`page request to ${address}`);
    if (method !== 'POST') this.unexpectedCall(`${method} of ${address}`);
    await Promise.resolve();
    const fed = stream.slices.reduce((size, slice) => size + slice.length, 0);
    if (stream.closed) return { status: 410, text: stream.closed };
    if (fed + bytes.length > stream.size) {
      stream.closed = `more bytes than the body's declared ${stream.size}`;
      stream.settle(stream.closed);
      return { status: 410, text: stream.closed };
    }
    stream.slices.push(bytes);
    if (fed + bytes.length === stream.size) stream.settle();
    return { status: 204, text: '' };
  }

  private cancel(rid: number): void {
    const request = this.pending.get(rid);
    if (!request) return;
    request.cancelled = true;
    for (const stream of request.streams) {
      stream.closed ??= 'request cancelled';
      stream.settle('request cancelled');
    }
  }

  /** The body as it went out: text, picked files and the slices of each stream, in order. */
  private assemble(request: Pending): Uint8Array {
    const chunks: Uint8Array[] = [];
    let stream = 0;
    for (const part of request.call.parts ?? []) {
      if (typeof part.text === 'string') chunks.push(new TextEncoder().encode(part.text));
      else if (typeof part.path === 'string') chunks.push(this.files[part.path]);
      else chunks.push(...request.streams[stream++].slices);
    }
    request.call.slices = request.streams.map((s) => s.slices.map((slice) => slice.length));
    return new Uint8Array(Buffer.concat(chunks));
  }

  private async send(rid: number): Promise<unknown> {
    const request = this.pending.get(rid) ?? this.unexpectedCall(`send of ${rid}`);
    const { call } = request;
    await Promise.all(request.streams.map((stream) => stream.complete)).catch(() => {});
    this.pending.delete(rid);
    if (request.cancelled) throw new Error('http fetch_send: request cancelled');
    const closed = request.streams.find((stream) => stream.closed)?.closed;
    if (closed) throw new Error(`http fetch_send: ${closed}`);
    if (call.parts) {
      call.body = this.assemble(request);
      call.text = Buffer.from(call.body).toString('utf8');
    }
    this.http.push(call);
    const matches = (r: { method: string; path: string }) => r.method === call.method && r.path === call.path;
    const once = this.routes.findIndex((r) => r.once && matches(r));
    const index = once >= 0 ? once : this.routes.findIndex(matches);
    if (index < 0) this.unexpectedCall(`request ${call.method} ${call.path}`);
    const route = this.routes[index];
    if (route.once) this.routes.splice(index, 1);
    if ('unreachable' in route.reply) throw new Error(route.reply.unreachable as string);
    const answer = typeof route.reply === 'function' ? await route.reply(call) : route.reply;
    if (request.cancelled) throw new Error('http fetch_send: request cancelled');
    const status = answer.status ?? 200;
    const body =
      answer.body === undefined ? '' : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    const bodyRid = this.nextId++;
    this.bodies.set(bodyRid, { body: new TextEncoder().encode(body), call });
    return {
      status,
      statusText: answer.statusText ?? REASONS[status] ?? '',
      url: call.url,
      headers: answer.headers ?? [['content-type', 'application/json']],
      rid: bodyRid,
    };
  }
}

/**
 * Installs a new fake native side before each test and checks after it that nothing unexpected
 * was called and that every answer body was read or discarded.
 */
export function useFakeNative(): () => FakeNative {
  let current: FakeNative;
  beforeEach(() => {
    current = new FakeNative().install();
  });
  afterEach(async () => {
    // Work the test set off but did not wait for (a listing after an action) ends first; the
    // fake answers on microtasks alone, so this holds also under fake timers.
    for (let turn = 0; turn < 50; turn++) await Promise.resolve();
    current.uninstall();
    expect(current.unexpected, 'calls the fake native side did not expect').toEqual([]);
    expect(current.unreadBodies(), 'answers the page left for the native side to keep').toEqual([]);
  });
  return () => current;
}

export interface FormPartSeen {
  name: string;
  fileName?: string;
  contentType?: string;
  value: string;
}

/** Splits a multipart/form-data request into its parts, in order. */
export function formParts(call: HttpCall): FormPartSeen[] {
  const boundary = /boundary=(.+)$/.exec(call.headers['Content-Type'] ?? '')?.[1];
  if (!boundary) throw new Error('not a multipart request');
  return call.text
    .split(`--${boundary}`)
    .slice(1, -1)
    .map((chunk) => {
      const [head, ...rest] = chunk.replace(/^\r\n/, '').split('\r\n\r\n');
      return {
        name: /name="([^"]*)"/.exec(head)![1],
        fileName: /filename="([^"]*)"/.exec(head)?.[1],
        contentType: /Content-Type: (.*)/.exec(head)?.[1],
        value: rest.join('\r\n\r\n').replace(/\r\n$/, ''),
      };
    });
}

/** A promise the test settles itself, to hold an answer back. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
