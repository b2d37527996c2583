// An in-memory native side for the tests: it answers the bridge's calls the way docs/bridge.md
// describes and records them. Any call it was not set up for is recorded as unexpected, which
// fails the test when it ends.
import { afterEach, beforeEach, expect } from 'vitest';

export const ORIGIN = 'https://drive.quelto.com';

export interface HttpCall {
  method: string;
  url: string;
  /** The address without the service origin: "/api/drive/files?parentId=a". */
  path: string;
  headers: Record<string, string>;
  body: Uint8Array | null;
  text: string;
  json(): unknown;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  headers?: [string, string][];
  /** An object is sent as JSON, a text as it is. */
  body?: unknown;
}

type Reply = FakeAnswer | { unreachable: string } | ((call: HttpCall) => FakeAnswer | Promise<FakeAnswer>);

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

const toBase64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

export class FakeNative {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly unexpected: string[] = [];
  readonly http: HttpCall[] = [];
  /** The store file's keys as the interface left them, and what the last save wrote. */
  store: Record<string, unknown> = {};
  saved: Record<string, unknown> | null = null;
  readonly dialogAnswers: (string | string[] | null)[] = [];
  readonly files: Record<string, Uint8Array> = {};
  readonly opened: string[] = [];
  readonly commands: Record<string, (args: Record<string, unknown>) => unknown> = {};
  private readonly failures: Record<string, string> = {};
  private readonly routes: { method: string; path: string; reply: Reply; once: boolean }[] = [];
  private readonly pending = new Map<number, HttpCall>();
  private readonly bodies = new Map<number, Uint8Array>();
  private readonly listeners = new Map<number, string>();
  private nextId = 1;

  install(): this {
    window.webkit = { messageHandlers: { quelto: { postMessage: (m) => this.receive(m.cmd, m.args) } } };
    return this;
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

  signedIn(token = 'tok', user: object = { uid: 'u1', email: 'ada@example.com' }): this {
    this.store = { 'auth.token': token, 'auth.user': user };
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

  private unexpectedCall(what: string): never {
    this.unexpected.push(what);
    throw new Error(`unexpected ${what}`);
  }

  private async receive(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // The real channel copies what crosses it; so does the fake.
    args = structuredClone(args);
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
        return null;
      case 'plugin:http|fetch':
        return this.startRequest(args);
      case 'plugin:http|fetch_send':
        return this.send(args.rid);
      case 'plugin:http|fetch_read_body': {
        const body = this.bodies.get(args.rid) ?? this.unexpectedCall(`body read of ${args.rid}`);
        this.bodies.delete(args.rid);
        return { data: toBase64(body) };
      }
      case 'plugin:dialog|open':
        if (!this.dialogAnswers.length) this.unexpectedCall(`dialog ${JSON.stringify(args)}`);
        return this.dialogAnswers.shift();
      case 'plugin:fs|read_file': {
        const file = this.files[args.path];
        if (!file) throw new Error(`forbidden path: ${args.path}`);
        return { data: toBase64(file) };
      }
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

  private startRequest(args: Record<string, any>): number {
    const body = args.data === null ? null : new Uint8Array(Buffer.from(args.data, 'base64'));
    const text = body ? Buffer.from(body).toString('utf8') : '';
    const headers: Record<string, string> = {};
    for (const [name, value] of args.headers as [string, string][]) headers[name] = value;
    const url: string = args.url;
    const call: HttpCall = {
      method: args.method,
      url,
      path: url.startsWith(ORIGIN) ? url.slice(ORIGIN.length) : url,
      headers,
      body,
      text,
      json: () => JSON.parse(text),
    };
    const id = this.nextId++;
    this.pending.set(id, call);
    return id;
  }

  private async send(rid: number): Promise<unknown> {
    const call = this.pending.get(rid) ?? this.unexpectedCall(`send of ${rid}`);
    this.pending.delete(rid);
    this.http.push(call);
    const matches = (r: { method: string; path: string }) => r.method === call.method && r.path === call.path;
    const once = this.routes.findIndex((r) => r.once && matches(r));
    const index = once >= 0 ? once : this.routes.findIndex(matches);
    if (index < 0) this.unexpectedCall(`request ${call.method} ${call.path}`);
    const route = this.routes[index];
    if (route.once) this.routes.splice(index, 1);
    if ('unreachable' in route.reply) throw new Error(route.reply.unreachable as string);
    const answer = typeof route.reply === 'function' ? await route.reply(call) : route.reply;
    const status = answer.status ?? 200;
    const body =
      answer.body === undefined ? '' : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    const bodyRid = this.nextId++;
    this.bodies.set(bodyRid, new TextEncoder().encode(body));
    return {
      status,
      statusText: answer.statusText ?? REASONS[status] ?? '',
      url: call.url,
      headers: answer.headers ?? [['content-type', 'application/json']],
      rid: bodyRid,
    };
  }
}

/** Installs a new fake native side before each test and checks after it that nothing unexpected was called. */
export function useFakeNative(): () => FakeNative {
  let current: FakeNative;
  beforeEach(() => {
    current = new FakeNative().install();
  });
  afterEach(() => {
    expect(current.unexpected, 'calls the fake native side did not expect').toEqual([]);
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
