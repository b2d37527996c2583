import { describe, expect, it } from 'vitest';
import { useFakeNative } from '../test/fakeNative';
import { httpFetch, invoke, listen } from '.';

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

  it('cancels the body after a failed read', async () => {
    native().route('GET', '/x', { body: 'b' }).fail('plugin:http|fetch_read_body', 'reset');
    native().commands['plugin:http|fetch_cancel_body'] = () => null;
    const response = await httpFetch('https://drive.quelto.com/x');
    await expect(response.text()).rejects.toBe('reset');
    expect(native().commandCalls('plugin:http|fetch_cancel_body')).toHaveLength(1);
  });
});
