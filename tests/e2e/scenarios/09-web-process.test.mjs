// The web process ends (killed, or out of memory): the window loads its page again, from the
// sign-in as stored, and the program says so in its log. WebDriver ends its session when the page
// crashes, so what shows the page back is what it does: it lists the drive again, as at a start.
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SEEDED, openWorld, screenshotScreen, sleep, waitFor, waitForListing } from '../lib/harness.mjs';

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
