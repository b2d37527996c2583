// Window: a close request hides the window and keeps the process; "Apri Quelto Drive" brings back
// the same page; "Esci" ends the process with status 0, also while synchronisation runs, and
// also for the program started as a desktop starts it (no arguments).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  TITLE,
  TrayMenu,
  byText,
  click,
  closeWindow,
  crumbs,
  find,
  openItem,
  openSyncPanel,
  openWorld,
  screenshot,
  startPlain,
  syncPanel,
  visibleWindow,
  waitFor,
  waitForListing,
} from '../lib/harness.mjs';

describe('window', { timeout: 120_000 }, () => {
  let world;
  let menu;
  before(async () => {
    world = await openWorld({ signedIn: true });
    menu = await TrayMenu.of(world.program.pid);
  });
  after(() => world?.close());

  it('has the tray menu "Apri Quelto Drive", "Carica file…", a disabled "—" and "Esci"', async () => {
    const entries = Object.entries(await menu.entries()).map(([label, entry]) => [label, entry.enabled]);
    assert.deepEqual(entries, [
      ['Apri Quelto Drive', true],
      ['Carica file…', true],
      ['—', false],
      ['Esci', true],
    ]);
  });

  it('hides the window on a close request and brings back the same page from the tray', async () => {
    const { driver, program } = world;
    await waitForListing(driver);
    await openItem(driver, 'Foto');
    await find(driver, byText('div', 'Cartella vuota'), 'the empty folder Foto');
    // A mark that only this page carries: a reloaded or new page would not have it.
    await driver.executeScript('window.__sameVisit = 42;');

    const shown = await closeWindow();
    assert.equal(await program.exitStatus(), null, 'the process goes on');

    await menu.choose('Apri Quelto Drive');
    const back = await waitFor(() => visibleWindow(TITLE), { what: 'the window to come back' });
    assert.equal(back.id, shown.id, 'the same window');
    assert.deepEqual([back.width, back.height], [1100, 720]);
    assert.equal(await driver.executeScript('return window.__sameVisit;'), 42);
    assert.deepEqual(await crumbs(driver), ['I miei file', 'Foto']);
    await screenshot(driver, '05-back-from-tray');
  });

  it('"Esci" ends the process with status 0 while synchronisation runs', async () => {
    const { driver, program } = world;
    await openSyncPanel(driver);
    await click(driver, byText('button', 'Avvia sync'), 'the "Avvia sync" button');
    await waitFor(async () => (await syncPanel(driver)).state === 'Attivo', { what: 'the engine to run' });
    await screenshot(driver, '05-sync-running-before-quit');
    await menu.choose('Esci');
    assert.equal(await program.waitForExit(), 0);
  });

  it('"Esci" ends the program started without arguments with status 0', async () => {
    const plain = await startPlain(world.home);
    try {
      await waitFor(() => visibleWindow(TITLE), { what: 'the window' });
      await (await TrayMenu.of(plain.pid)).choose('Esci');
      assert.equal(await plain.exitCode(), 0, plain.errors());
    } finally {
      await plain.stop();
    }
  });
});
