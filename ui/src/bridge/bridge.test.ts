import { describe, expect, it } from 'vitest';
import { deferred, useFakeNative, type FakeAnswer } from '../test/fakeNative';
import { httpFetch, invoke, listen, SLICE_BYTES } from '.';

const native = useFakeNative();

describe('invoke', () => {
  it.each([
    ['a function', { f: () => 1 }],
    ['a nested date', { a: [{ d: new Date() }] }],
    ['not-a-number', { n: Number.NaN }],
    ['undefined', { u: undefined }],
  ])('refuses %s without posting it', async (_, args) => {
    await expect(invoke('sync_status', args)).rejects.toBe('arguments of sync_status are not plain JSON');
    expect(native().calls).toEqual([]);
  });

  it("rejects with the native side's failure text itself", async () => {
    native().fail('sync_start', 'Sync già attivo');
    await expect(invoke('sync_start', { settings: {} })).rejects.toBe('Sync già attivo');
  });
});

describe('listen', () => {
  it('routes each event to its own listener until it is unlistened', async () => {
    const seen: unknown[] = [];
    const stopStatus = await listen('sync:status', (p) => seen.push(['status', p]));
    await listen('sync:error', (p) => seen.push(['error', p]));
    native().emit('sync:status', { running: true });
    native().emit('sync:error', 'boom');
    stopStatus();
    native().emit('sync:status', { running: false });
    expect(seen).toEqual([
      ['status', { running: true }],
      ['error', 'boom'],
    ]);
    await Promise.resolve();
    expect(native().commandCalls('plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'sync:status', id: 1 } },
    ]);
  });
});

describe('httpFetch', () => {
  it('joins repeated headers and reads the body once', async () => {
    native().route('GET', '/x', {
      status: 201,
      headers: [
        ['Set-Cookie', 'a=1'],
        ['set-cookie', 'b=2'],
      ],
      body: 'ciao',
    });
    const response = await httpFetch('https://drive.quelto.com/x');
    expect([response.status, response.statusText, response.ok]).toEqual([201, 'Created', true]);
    expect(response.headers.get('SET-COOKIE')).toBe('a=1, b=2');
    expect(response.headers.get('missing')).toBeNull();
    expect(await response.text()).toBe('ciao');
    expect(await response.text()).toBe('ciao');
    expect(native().commandCalls('plugin:http|fetch_read_body')).toHaveLength(1);
  });

  it('reads the body as bytes from the address the native side hands over, and decodes it as UTF-8', async () => {
    native().route('GET', '/x', { body: 'città €' });
    const response = await httpFetch('https://drive.quelto.com/x');
    expect(await response.text()).toBe('città €');
    const [read] = native().commandCalls('plugin:http|fetch_read_body');
    expect(read.args).toEqual({ rid: expect.any(Number) });
  });

  it('cancels the body after a failed read', async () => {
    native().route('GET', '/x', { body: 'b' }).fail('plugin:http|fetch_read_body', 'reset');
    native().commands['plugin:http|fetch_cancel_body'] = () => null;
    const response = await httpFetch('https://drive.quelto.com/x');
    await expect(response.text()).rejects.toBe('reset');
    expect(native().commandCalls('plugin:http|fetch_cancel_body')).toHaveLength(1);
  });

  it('an abort cancels the request while its body is being sent, and nothing more goes out', async () => {
    const answered = deferred<FakeAnswer>();
    native().route('POST', '/up', () => answered.promise);
    const controller = new AbortController();
    const sending = httpFetch('https://drive.quelto.com/up', {
      method: 'POST',
      body: ['head', new Blob([new Uint8Array(3 * SLICE_BYTES)]), 'tail'],
      signal: controller.signal,
    });
    await waitUntil(() => native().commandCalls('plugin:http|fetch_send').length === 1);
    controller.abort();
    answered.resolve({ status: 201 });
    await expect(sending).rejects.toBe('http fetch_send: request cancelled');
    expect(native().commandCalls('plugin:http|fetch_cancel')).toHaveLength(1);
  });

  it('an abort once the answer came frees its body unread, on the native side too', async () => {
    native().route('GET', '/x', { body: 'x'.repeat(1000) });
    const controller = new AbortController();
    const response = await httpFetch('https://drive.quelto.com/x', { signal: controller.signal });
    controller.abort();
    await expect(response.text()).rejects.toBe('request cancelled');
    expect(native().commandCalls('plugin:http|fetch_read_body')).toEqual([]);
    expect(native().commandCalls('plugin:http|fetch_cancel_body')).toHaveLength(1);
  });

  it('a body part that cannot be read cancels the request and fails with its reason', async () => {
    class Unreadable extends Blob {
      slice(): Blob {
        const failing = new ReadableStream({ pull: () => Promise.reject(new Error('The I/O read operation failed.')) });
        return { stream: () => failing } as unknown as Blob;
      }
    }
    const failure = await httpFetch('https://drive.quelto.com/up', {
      method: 'POST',
      body: [new Unreadable(['gone'])],
    }).catch((reason: unknown) => reason);
    expect(failure).toEqual(new Error('The I/O read operation failed.'));
    expect(native().commandCalls('plugin:http|fetch_cancel')).toHaveLength(1);
    expect(native().http).toEqual([]);
  });
});

async function waitUntil(condition: () => boolean) {
  for (let turn = 0; turn < 1000 && !condition(); turn++) await new Promise((resolve) => setTimeout(resolve, 1));
  expect(condition()).toBe(true);
}
