// Sync: the panel starts the engine on a folder of a temporary home; the first pull pass brings
// the drive down; a file written there is pushed and listed as a push; a file added on the
// service arrives within one pull pass; a file edited on both sides leaves a conflict copy;
// "Stop" stops the engine.
import assert from 'node:assert/strict';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  activity,
  byText,
  callNative,
  click,
  openSyncPanel,
  openWorld,
  screenshot,
  sleep,
  syncPanel,
  waitFor,
} from '../lib/harness.mjs';

// The engine's rhythm: the first pull pass 2 s after the start, the next 30 s after a pass ends;
// a local change is pushed after 2 to 2.5 s of quiet; the initial scan walks the folder 3 s after
// the start.
const PULL_PAUSE_MS = 30_000;
const SCAN_DELAY_MS = 3_000;
const QUIET_MS = 2_000;
const PASS_WAIT = { timeout: PULL_PAUSE_MS + 15_000, interval: 250 };

describe('sync', { timeout: 180_000 }, () => {
  let world;
  let folder;
  let startedAt;
  before(async () => {
    world = await openWorld({ signedIn: true });
    folder = world.home.syncFolder;
  });
  after(() => world?.close());

  const local = (...parts) => readFile(path.join(folder, ...parts), 'utf8');
  const remote = async (name) => (await world.service.list()).find((item) => item.name === name);
  /** The engine's status as the panel gets it, read through the same native command. */
  const engineStatus = () => callNative(world.driver, 'sync_status');

  it('starts on the default folder of the home and brings the drive down in the first pull pass', async () => {
    const { driver } = world;
    await openSyncPanel(driver);
    const shown = await syncPanel(driver);
    assert.equal(shown.folder, folder);
    assert.deepEqual([shown.state, shown.lastPush, shown.lastPull], ['Fermo', 'mai', 'mai']);
    startedAt = Date.now();
    await click(driver, byText('button', 'Avvia sync'), 'the "Avvia sync" button');
    await waitFor(async () => (await syncPanel(driver)).state === 'Attivo', { what: 'the engine to run' });
    await waitFor(async () => (await engineStatus()).last_pull_at, { what: 'the first pull pass', ...PASS_WAIT });
    assert.equal(await local('agenda.md'), 'a'.repeat(1152));
    assert.equal(await local('Documenti', 'contratto.pdf'), 'c'.repeat(1536));
    await activity(driver, (row) => row.kind === 'pull' && row.path === 'Documenti/contratto.pdf', 'a pull row');
  });

  it('pushes a file written in the folder and lists the push', async () => {
    const { driver } = world;
    // After the initial scan, so that the watcher is what reports the new file.
    await sleep(Math.max(0, startedAt + SCAN_DELAY_MS + 1_000 - Date.now()));
    await writeFile(path.join(folder, 'scritto qui.txt'), 'dal disco');
    const isPush = (entry) => entry.kind === 'push' && entry.path === 'scritto qui.txt';
    const row = await activity(driver, isPush, 'the push');
    assert.match(row.time, /^\d\d:\d\d:\d\d$/);
    const item = await waitFor(() => remote('scritto qui.txt'), { what: 'the file on the service' });
    assert.equal(await world.service.content(item.uid), 'dal disco');
    assert.notEqual((await syncPanel(driver)).lastPush, 'mai');
    await screenshot(driver, '04-pushed');
  });

  it('brings down a new remote file and keeps a conflict copy of a file changed on both sides', async () => {
    const { driver, service } = world;
    const { last_pull_at: lastPass } = await engineStatus();
    await service.upload('dal server.txt', 'dal servizio');
    await service.upload('agenda.md', 'versione remota');
    // The local change lands just before the next pass, so the pass finds it before the
    // engine could push it.
    const nextPass = Date.parse(lastPass) + PULL_PAUSE_MS;
    await sleep(Math.max(0, nextPass - QUIET_MS / 2 - Date.now()));
    await writeFile(path.join(folder, 'agenda.md'), 'versione locale');

    await waitFor(async () => (await local('dal server.txt').catch(() => null)) === 'dal servizio', {
      what: 'the new remote file in the folder',
      ...PASS_WAIT,
    });
    await activity(driver, (row) => row.kind === 'pull' && row.path === 'dal server.txt', 'its pull row');
    await activity(driver, (row) => row.kind === 'conflict', 'a conflict row');
    assert.equal(await local('agenda.md'), 'versione remota');
    const copies = (await readdir(folder)).filter((name) => /^agenda \(conflitto .+\)\.md$/.test(name));
    assert.equal(copies.length, 1, `one conflict copy in ${JSON.stringify(await readdir(folder))}`);
    assert.equal(await local(copies[0]), 'versione locale');
    assert.notEqual((await syncPanel(driver)).lastPull, 'mai');
    await screenshot(driver, '04-conflict');
  });

  it('"Stop" stops the engine', async () => {
    const { driver } = world;
    await click(driver, byText('button', 'Stop'), 'the "Stop" button');
    await waitFor(async () => (await syncPanel(driver)).state === 'Fermo', { what: 'the engine to stop' });
    assert.equal((await engineStatus()).running, false);
    await screenshot(driver, '04-stopped');
  });
});
