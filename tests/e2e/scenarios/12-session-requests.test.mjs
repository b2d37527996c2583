// The page's requests against a service whose listings are long and slow to come: a new listing
// replaces the one under way instead of piling up behind it, a request that waits for a free
// thread still ends at its deadline, and "Esci" ends the session's requests, so that signing in
// again never waits behind them and nothing of the ended session is kept in any file.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readdir, readFile, stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  ORIGIN,
  Home,
  Program,
  USER,
  byText,
  byTitle,
  click,
  find,
  signIn,
  sleep,
  waitFor,
  waitForText,
} from '../lib/harness.mjs';

const MiB = 1024 * 1024;
const LISTING_BYTES = 3 * MiB;
// Past the program's first MiB, so the deadline no longer applies, then faster than the pace it
// requires: a listing that would take some twenty minutes, and is never cut for it.
const AT_ONCE = 1.1 * MiB;
const TRICKLE_BYTES = 2048;
// Past the program's 30 s deadline, with room for a loaded machine.
const DEADLINE_MS = 45_000;

/**
 * The service on the program's origin: signs in (the token in a cookie), signs out, and answers
 * listings as `listings` says: 'trickle' (3 MiB, the first 1.1 MiB at once, then 2 KiB a second),
 * 'hold' (nothing until a sign-out arrives, then a small listing that sets a cookie of its own)
 * or 'small'. Keeps every request and which listings are still open.
 */
class SlowListings {
  static async start() {
    const service = new SlowListings();
    service.server = http.createServer((request, response) => service.answer(request, response));
    const port = Number(new URL(ORIGIN).port);
    for (let attempt = 1; ; attempt++) {
      service.server.listen(port, '127.0.0.1');
      try {
        await once(service.server, 'listening');
        return service;
      } catch (failure) {
        if (failure.code !== 'EADDRINUSE' || attempt === 150) throw failure;
        await sleep(200);
      }
    }
  }

  constructor() {
    this.listings = 'trickle';
    this.requests = [];
    this.open = new Set();
    this.tokens = [];
    this.held = [];
    this.sockets = new Set();
  }

  answer(request, response) {
    const { pathname } = new URL(request.url, ORIGIN);
    const seen = { method: request.method, path: request.url, headers: request.headers, at: Date.now() };
    this.requests.push(seen);
    this.sockets.add(request.socket);
    request.resume();
    if (request.method === 'POST' && pathname === '/api/auth/login') {
      const token = `tok-${this.tokens.length + 1}-${Math.random().toString(36).slice(2)}`;
      this.tokens.push(token);
      response.setHeader('Set-Cookie', `quelto_token=${token}; Path=/; HttpOnly`);
      return this.json(response, { user: { uid: 'u1', email: USER.email, name: 'anna' } });
    }
    if (request.method === 'POST' && pathname === '/api/auth/logout') {
      for (const release of this.held.splice(0)) release();
      return this.json(response, {});
    }
    if (request.method === 'GET' && pathname === '/api/drive/files') return this.listing(seen, response);
    response.writeHead(404).end();
  }

  json(response, value) {
    const text = JSON.stringify(value);
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    response.end(text);
  }

  listing(seen, response) {
    this.open.add(seen);
    response.on('close', () => this.open.delete(seen));
    if (this.listings === 'small') return this.json(response, { files: [], breadcrumb: [] });
    if (this.listings === 'hold') {
      this.held.push(() => {
        if (response.destroyed) return;
        response.setHeader('Set-Cookie', 'quelto_token=from-the-ended-session; Path=/; HttpOnly');
        this.json(response, { files: [], breadcrumb: [] });
      });
      return;
    }
    const head = '{"files":[],"breadcrumb":[],"pad":"';
    const body = head + 'x'.repeat(LISTING_BYTES - head.length - 2) + '"}';
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    let sent = Math.floor(AT_ONCE);
    response.write(body.slice(0, sent));
    const timer = setInterval(() => {
      if (response.destroyed) return clearInterval(timer);
      response.write(body.slice(sent, sent + TRICKLE_BYTES));
      sent += TRICKLE_BYTES;
    }, 1000);
    response.on('close', () => clearInterval(timer));
  }

  seen(method, pathname) {
    return this.requests.filter((r) => r.method === method && new URL(r.path, ORIGIN).pathname === pathname);
  }

  async stop() {
    for (const socket of this.sockets) socket.resetAndDestroy();
    this.server.close();
    await once(this.server, 'close');
  }
}

/** Every file under `dir` that holds one of `texts`, with the text found. */
async function filesHolding(dir, texts) {
  const found = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath, entry.name);
    // The web view's helpers replace their cache files as they go: one gone meanwhile held nothing.
    const size = await stat(file).then((info) => info.size, () => null);
    if (size === null || size > 64 * MiB) continue;
    const content = await readFile(file, 'latin1').catch(() => '');
    for (const text of texts) if (content.includes(text)) found.push(`${file}: ${text}`);
  }
  return found;
}

const refresh = (driver) => click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
const signedInAs = (driver) => waitForText(driver, USER.email, { timeout: 10_000 });

describe('a session whose listings are long and slow', { timeout: 600_000 }, () => {
  let service;
  let home;
  let program;
  const driver = () => program.driver;
  const restart = async () => {
    await program?.stop();
    program = await Program.start(home);
  };

  before(async () => {
    service = await SlowListings.start();
    home = await Home.create();
    program = await Program.start(home);
    await signIn(driver());
    await signedInAs(driver());
    await waitFor(() => service.open.size === 1, { what: 'the first listing at the service' });
  });
  after(async () => {
    await program?.stop();
    await service?.stop();
    await home?.remove();
  });

  it('six refreshes: each new listing replaces the one under way, which ends', async () => {
    for (let click = 1; click <= 6; click++) {
      const asked = service.seen('GET', '/api/drive/files').length;
      await refresh(driver());
      await waitFor(() => service.seen('GET', '/api/drive/files').length > asked, { what: `listing ${click}` });
    }
    await waitFor(() => service.open.size === 1, {
      what: `one listing left open at the service (${service.open.size} are)`,
    });
  });

  it('a request still waiting for a thread at its deadline fails unsent', async () => {
    // More requests than the program's threads for them, all to listings that never end.
    const outcomes = await driver().executeAsyncScript(
      `const [origin, count, done] = arguments;
       const call = (id, cmd, args) => new Promise((resolve) => {
         const answered = (event) => {
           if (event.detail?.id !== id) return;
           document.removeEventListener('quelto:answer', answered);
           resolve(event.detail);
         };
         document.addEventListener('quelto:answer', answered);
         document.dispatchEvent(new CustomEvent('quelto:call', { detail: { id, cmd, args } }));
       });
       window.__waiting = [];
       for (let i = 0; i < count; i++) {
         window.__waiting.push(call('wait-' + i, 'plugin:http|fetch', {
           method: 'GET', url: origin + '/api/drive/files?parentId=w' + i, headers: [], body: null,
           answerLimit: 4 * 1024 * 1024 }).then(({ ok: rid }) =>
             call('wait-send-' + i, 'plugin:http|fetch_send', { rid }).then((outcome) => ({ i, rid, ...outcome }))));
       }
       done(null);`,
      ORIGIN,
      8,
    );
    assert.equal(outcomes, null);
    const started = Date.now();
    const waiting = service.seen('GET', '/api/drive/files').length;
    // Five go out beside the page's own listing; the three behind them fail at their deadline.
    const failed = await waitFor(
      async () => {
        const settled = await driver().executeAsyncScript(
          `const done = arguments[0];
           Promise.all(window.__waiting.map((p) => Promise.race([p, new Promise((r) => setTimeout(() => r(null), 10))])))
             .then((all) => done(all.filter(Boolean)));`,
        );
        return settled.length >= 3 ? settled : null;
      },
      { what: 'the requests behind the busy threads to fail', timeout: DEADLINE_MS, interval: 500 },
    );
    assert.ok(Date.now() - started < DEADLINE_MS);
    assert.equal(failed.length, 3, JSON.stringify(failed));
    for (const outcome of failed) assert.equal(outcome.err, 'http fetch_send: no answer within 30 s');
    const unsent = failed.map(({ i }) => `/api/drive/files?parentId=w${i}`);
    assert.deepEqual(
      service.requests.filter((r) => unsent.includes(r.path)),
      [],
      'a request that failed unsent reached the service',
    );
    assert.ok(service.seen('GET', '/api/drive/files').length >= waiting);
  });

  it('"Esci" ends every request of the session at once, and signing in again does not wait', async () => {
    assert.ok(service.open.size >= 6, `${service.open.size} listings open before "Esci"`);
    const token = service.tokens.at(-1);
    const started = Date.now();
    await click(driver(), byTitle('Esci'), 'the "Esci" button');
    await waitForText(driver(), 'Accedi al tuo Drive', { timeout: 5_000 });
    await waitFor(() => service.seen('POST', '/api/auth/logout').length === 1, { what: 'the logout at the service' });
    const [logout] = service.seen('POST', '/api/auth/logout');
    assert.equal(logout.headers.authorization, `Bearer ${token}`);
    await waitFor(() => service.open.size === 0, { what: `the session's listings to end (${service.open.size} open)` });
    assert.ok(Date.now() - started < 10_000);

    service.listings = 'small';
    const signingIn = Date.now();
    await signIn(driver());
    await signedInAs(driver());
    await find(driver(), byText('div', 'Cartella vuota'), 'the new session\'s listing');
    assert.ok(Date.now() - signingIn < 10_000, `the sign-in took ${Date.now() - signingIn} ms`);
    assert.equal(service.seen('POST', '/api/auth/login').length, 2);
  });

  it('an answer of the ended session that sets a cookie puts no token back', async () => {
    service.listings = 'hold';
    const asked = service.seen('GET', '/api/drive/files').length;
    await refresh(driver());
    const held = await waitFor(() => service.seen('GET', '/api/drive/files')[asked], {
      what: 'the held listing at the service',
    });
    const token = service.tokens.at(-1);
    const logouts = service.seen('POST', '/api/auth/logout').length;
    await click(driver(), byTitle('Esci'), 'the "Esci" button');
    await waitForText(driver(), 'Accedi al tuo Drive', { timeout: 5_000 });
    await waitFor(() => service.seen('POST', '/api/auth/logout').length > logouts, { what: 'the logout at the service' });
    await waitFor(() => !service.open.has(held), { what: 'the held listing to end' });
    await program.stop();
    program = null;
    assert.deepEqual(await filesHolding(home.dir, ['from-the-ended-session', token]), []);
  });

  it('after a restart with the service out of reach, "Esci" leaves no token in any file', async () => {
    service.listings = 'small';
    await restart();
    await signIn(driver());
    await signedInAs(driver());
    const token = service.tokens.at(-1);
    assert.match(await home.cookies(), new RegExp(`quelto_token\\t${token}`));
    await program.stop();

    await service.stop();
    service = null;
    program = await Program.start(home);
    await signedInAs(driver());
    await click(driver(), byTitle('Esci'), 'the "Esci" button');
    await waitForText(driver(), 'Accedi al tuo Drive', { timeout: 5_000 });
    assert.deepEqual(await home.store(), {});
    assert.deepEqual(await filesHolding(home.dir, [token]), []);
    await program.stop();
    program = null;
    assert.deepEqual(await filesHolding(home.dir, [token]), []);
  });
});
