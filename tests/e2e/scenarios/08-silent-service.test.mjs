// A service that takes connections and never answers: the listing and the sign-in end in errors
// the user sees, the requests waiting meanwhile hold only a few threads, and "Esci" signs out at
// once. Signing in afterwards as another user carries nothing of the first session, neither then
// nor after a restart.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  ORIGIN,
  Program,
  SilentService,
  StandIn,
  byText,
  byTitle,
  click,
  find,
  notice,
  openWorld,
  pageText,
  screenshot,
  signIn,
  waitFor,
  waitForListing,
  waitForText,
} from '../lib/harness.mjs';

// Past the program's 30 s deadline, with room for a loaded machine.
const DEADLINE_MS = 45_000;
const BRUNO = { email: 'bruno@example.com', password: 'altra-segreta-456' };

describe('a service that does not answer', { timeout: 300_000 }, () => {
  let world;
  let silent;
  let oldToken;
  after(async () => {
    await silent?.stop().catch(() => {});
    await world?.close();
  });
  before(async () => {
    world = await openWorld();
    // Signed in through the page, so the session's cookie is in the program's cookie store.
    await signIn(world.driver);
    await waitForListing(world.driver);
    oldToken = (await world.home.store())['auth.token'];
    assert.match(await world.home.cookies(), new RegExp(`quelto_token\\t${encodeURIComponent(oldToken)}`));
    await world.service.stop();
    world.service = null;
    silent = await SilentService.start();
  });

  it('ends "Caricamento…" with an error notice, and the waiting requests hold a few threads', async () => {
    const { driver, program } = world;
    const threads = await program.threadCount();
    await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
    await waitForText(driver, 'Caricamento…');
    const started = Date.now();
    // Requests of the page that all wait for the service at once.
    await driver.executeScript(`
      for (let i = 0; i < 16; i++) {
        const id = 'hang-' + i;
        const sent = (event) => {
          if (event.detail?.id !== id || !('ok' in event.detail)) return;
          document.removeEventListener('quelto:answer', sent);
          document.dispatchEvent(new CustomEvent('quelto:call', {
            detail: { id: id + '-send', cmd: 'plugin:http|fetch_send', args: { rid: event.detail.ok } } }));
        };
        document.addEventListener('quelto:answer', sent);
        document.dispatchEvent(new CustomEvent('quelto:call', { detail: { id, cmd: 'plugin:http|fetch', args: {
          method: 'GET', url: arguments[0] + '/api/drive/files?parentId=x' + i, headers: [], body: null } } }));
      }`, ORIGIN);
    await waitFor(() => silent.heads.some((head) => head.startsWith('GET /api/drive/files?parentId=x')), {
      what: 'the page requests at the service',
    });
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    const grown = (await program.threadCount()) - threads;
    assert.ok(grown < 8, `the program grew by ${grown} threads while 17 requests waited`);

    await notice(driver, /^Errore caricamento/, { timeout: DEADLINE_MS });
    assert.ok(Date.now() - started < DEADLINE_MS);
    assert.ok(!(await pageText(driver)).includes('Caricamento…'));
    await screenshot(driver, '08-silent-listing');
  });

  it('"Esci" signs out at once: the stored sign-in and the session cookie are gone', async () => {
    const { driver, home } = world;
    const started = Date.now();
    await click(driver, byTitle('Esci'), 'the "Esci" button');
    await waitForText(driver, 'Accedi al tuo Drive', { timeout: 5_000 });
    assert.ok(Date.now() - started < 5_000, 'the sign-out waited');
    assert.deepEqual(await home.store(), {});
    assert.doesNotMatch(await home.cookies(), /quelto_token/);
    // The service is told, with the session's token, but not its cookie.
    const [logout] = await waitFor(
      () => (silent.headsOf('POST /api/auth/logout').length ? silent.headsOf('POST /api/auth/logout') : null),
      { what: 'the logout request at the service' },
    );
    assert.match(logout, new RegExp(`\\r\\nAuthorization: Bearer ${oldToken.replace(/[+/=]/g, '\\$&')}\\r\\n`, 'i'));
    assert.doesNotMatch(logout, /quelto_token/);
  });

  it('a sign-in shows its error and "Entra" again once the deadline passes', async () => {
    const { driver } = world;
    await signIn(driver);
    await find(driver, byText('button', 'Accesso…'), 'the busy "Accesso…" button');
    const started = Date.now();
    const error = await waitFor(async () => (await driver.findElements(By.css('.err')))[0], {
      what: 'the error box',
      timeout: DEADLINE_MS,
    });
    assert.ok(Date.now() - started < DEADLINE_MS);
    assert.match(await error.getText(), /^Errore di accesso: .*no answer within 30 s/);
    assert.ok(await (await find(driver, byText('button', 'Entra'), 'the "Entra" button')).isEnabled());
    await screenshot(driver, '08-silent-sign-in');
    for (const head of silent.headsOf('POST /api/auth/login')) {
      assert.ok(!head.includes(oldToken) && !/quelto_token/.test(head), `the sign-in carried the old session:\n${head}`);
    }
  });

  it("another user's sign-in, and everything after it, carries nothing of the first session", async () => {
    await silent.stop();
    silent = null;
    const log = path.join(world.home.dir, 'requests.jsonl');
    world.service = await StandIn.start({ user: BRUNO, log });
    const { driver } = world;
    await signIn(driver, BRUNO.email, BRUNO.password);
    await waitForText(driver, BRUNO.email);
    await find(driver, byText('div', 'Cartella vuota'), "Bruno's (empty) drive");

    // And after a restart, from the stored sign-in and the cookie store as they are on disk.
    await world.program.stop();
    world.program = await Program.start(world.home);
    world.driver = world.program.driver;
    await waitForText(world.driver, BRUNO.email);
    await find(world.driver, byText('div', 'Cartella vuota'), "Bruno's drive after the restart");

    const requests = await world.service.requests();
    assert.ok(requests.length >= 3, JSON.stringify(requests));
    const login = requests.find((r) => r.path === '/api/auth/login');
    assert.ok(login, 'no sign-in reached the service');
    assert.ok(!login.headers.some(([name]) => /^(cookie|authorization)$/i.test(name)), JSON.stringify(login.headers));
    const brunoToken = (await world.home.store())['auth.token'];
    for (const request of requests) {
      const sent = JSON.stringify(request.headers);
      assert.ok(!sent.includes(oldToken) && !sent.includes(encodeURIComponent(oldToken)), `${request.path} carried the old token`);
      const auth = request.headers.find(([name]) => /^authorization$/i.test(name));
      if (request !== login) assert.equal(auth?.[1], `Bearer ${brunoToken}`, request.path);
    }
  });
});
