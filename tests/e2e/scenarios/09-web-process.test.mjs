// The web process ends (killed, or out of memory): the window loads its page again, from the
// sign-in as stored, and the program says so in its log. WebDriver ends its session when the page
// crashes, so what shows the page back is what it does: it lists the drive again, as at a start.
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SEEDED, TrayMenu, openWorld, screenshotScreen, sleep, waitFor, waitForListing } from '../lib/harness.mjs';

describe('web process', { timeout: 120_000 }, () => {
  let world;
  const log = path.join(os.tmpdir(), `quelto-e2e-requests-${process.pid}.jsonl`);
  before(async () => (world = await openWorld({ signedIn: true, service: { log } })));
  after(() => world?.close());

  const listings = async () =>
    (await world.service.requests()).filter((r) => r.method === 'GET' && r.path === '/api/drive/files');

  it('killed, it is started again and the page comes back signed in', async () => {
    const { driver, program, home } = world;
    await waitForListing(driver, SEEDED.top);
    const before = (await listings()).length;
    const [ended] = await program.webProcesses();
    assert.ok(ended, 'the program has no web process');
    process.kill(ended, 'SIGKILL');

    await waitFor(async () => (await program.webProcesses()).some((pid) => pid !== ended), {
      what: 'a new web process',
    });
    const again = await waitFor(async () => (await listings())[before], {
      what: 'the page to list the drive again',
    });
    const token = (await home.store())['auth.token'];
    assert.deepEqual(
      again.headers.find(([name]) => /^authorization$/i.test(name)),
      ['Authorization', `Bearer ${token}`],
    );
    assert.match(await program.errorOutput(), /the web process ended \(crashed\); loading the page again/);
    // For a person to look at: the window once the listing has been drawn.
    await sleep(1_000);
    await screenshotScreen('09-web-process-back');
  });
});

// A web process that keeps ending: the window loads its page again after a pause that grows,
// then, after a few ends in a row, shows a message instead of loading it for ever; the program
// (and its engine) stays and ends with "Esci". Each web process is ended only once its page
// has listed the drive: WebKit's own launcher ends the whole program when one dies before it has
// reported in (within a few hundred milliseconds of its start), which no program of ours can catch.
describe('web process ending again and again', { timeout: 180_000 }, () => {
  let world;
  const log = path.join(os.tmpdir(), `quelto-e2e-requests-${process.pid}-again.jsonl`);
  before(async () => (world = await openWorld({ signedIn: true, service: { log } })));
  after(() => world?.close());

  const listings = async () =>
    (await world.service.requests()).filter((r) => r.method === 'GET' && r.path === '/api/drive/files');

  it('after four ends in a row the window says so and the program goes on', async () => {
    const { driver, program } = world;
    await waitForListing(driver, SEEDED.top);
    for (let end = 1; end <= 4; end += 1) {
      const listed = (await listings()).length;
      const running = await program.webProcesses();
      assert.ok(running.length > 0, `no web process before end ${end}`);
      for (const pid of running) process.kill(pid, 'SIGKILL');
      if (end === 4) break;
      await waitFor(async () => (await listings()).length > listed, {
        what: `the page to list the drive again after end ${end}`,
        timeout: 30_000,
      });
    }
    await waitFor(
      async () => /4 times in a row; showing a message instead of the page/.test(await program.errorOutput()),
      { what: 'the message in place of the page' },
    );
    const listed = (await listings()).length;
    // Longer than any pause before a reload: no page comes back to list the drive.
    await sleep(5_000);
    assert.equal((await listings()).length, listed);
    assert.equal(await program.exitStatus(), null);
    assert.doesNotMatch(await program.errorOutput(), /readPIDFromPeer/);
    await screenshotScreen('09-web-process-message');
    await (await TrayMenu.of(program.pid)).choose('Esci');
    assert.equal(await program.waitForExit(), 0);
  });
});
