// Page uploads for bench/run: one large file through each road of the file browser (chosen in
// the file dialog, dropped from disk on the page) in the real program, timed in the page from
// the moment the upload starts to its notice, with the peak memory growth of the program and of
// its web process; and the bare libcurl upload of the same file against the same stand-in.
// Runs under tests/e2e/run.sh, on the end-to-end harness:
//   QUELTO_BENCH_MIB=2048 QUELTO_BENCH_REPS=2 QUELTO_BENCH_BARE=.../bench_bare_client \
//   QUELTO_BENCH_OUT=results.jsonl tests/e2e/run.sh bench/page_uploads.mjs
// Each measurement is one JSON line in QUELTO_BENCH_OUT.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { appendFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import {
  ORIGIN,
  byText,
  chooseInFileDialog,
  click,
  dragDiskFiles,
  drop,
  memory,
  named,
  notice,
  openWorld,
  resetPeak,
  visibleWindowTitles,
  webProcesses,
  waitFor,
  writeLargeFile,
} from '../tests/e2e/lib/harness.mjs';

const run = promisify(execFile);
const MIB = Number(process.env.QUELTO_BENCH_MIB);
const REPS = Number(process.env.QUELTO_BENCH_REPS ?? 1);
const BARE = process.env.QUELTO_BENCH_BARE;
const OUT = process.env.QUELTO_BENCH_OUT;
// A guard against an upload that never ends, not a bar: generous.
const GUARD = { timeout: 60_000 + MIB * 200 };

/**
 * Times the next upload in the page, from the moment the upload button shows the file's name
 * to the moment its notice shows: what the user waits for once the file is chosen.
 */
async function watchUpload(driver, name) {
  await driver.executeScript(
    `const name = arguments[0];
     window.__upload = {};
     const observer = new MutationObserver(() => {
       const text = document.body.innerText;
       // The button holds the name in an element of its own, which innerText may set apart.
       if (window.__upload.start === undefined && document.body.textContent.includes('Carico ' + name)) window.__upload.start = performance.now();
       // The notice sets the name apart with first-strong isolate marks.
       if (text.includes('Caricato: \u2068' + name) || text.includes('Upload fallito (\u2068' + name)) {
         window.__upload.end = performance.now();
         observer.disconnect();
       }
     });
     observer.observe(document.body, { subtree: true, childList: true, characterData: true });`,
    name,
  );
}

describe('page uploads', { timeout: (REPS * 3 + 2) * GUARD.timeout }, () => {
  let world;
  let file;
  let digest;
  before(async () => {
    world = await openWorld({ signedIn: true });
    file = path.join(world.home.dir, 'bench.bin');
    digest = await writeLargeFile(file, MIB);
  });
  after(async () => {
    await rm(file, { force: true });
    await world?.close();
  });

  const record = (line) => appendFile(OUT, `${JSON.stringify(line)}\n`);

  async function measure(road, name, start) {
    const { driver, program } = world;
    const pids = { program: program.pid, web: await webProcesses(program.pid) };
    assert.ok(pids.web.length > 0, 'the program has no web process');
    const all = [pids.program, ...pids.web];
    const before = Object.fromEntries(await Promise.all(all.map(async (pid) => [pid, (await memory(pid)).rss])));
    await Promise.all(all.map(resetPeak));
    await watchUpload(driver, name);
    await start();
    await notice(driver, `Caricato: ${named(name)}`, GUARD);
    const times = await driver.executeScript('return window.__upload;');
    const growth = async (pid) => ((await memory(pid)).peak - before[pid]) / 1024;
    const item = (await world.service.list()).find((entry) => entry.name === name);
    assert.deepEqual(await world.service.digest(item.uid), { sha256: digest, size: MIB * 1048576 }, `${road}: bytes differ`);
    await record({
      road,
      seconds: (times.end - times.start) / 1000,
      program_mib: await growth(pids.program),
      web_mib: Math.max(...(await Promise.all(pids.web.map(growth)))),
    });
  }

  for (let rep = 1; rep <= REPS; rep++) {
    it(`the bare libcurl upload, run ${rep}`, async () => {
      const token = await world.service.signIn();
      const { stdout } = await run(BARE, ['upload', ORIGIN, token, file], { timeout: GUARD.timeout });
      await record({ road: 'bare', seconds: JSON.parse(stdout).seconds });
    });

    it(`by the file dialog, run ${rep}`, async () => {
      const name = `dialog-${rep}.bin`;
      const link = path.join(world.home.dir, name);
      await rm(link, { force: true });
      await run('ln', ['-s', file, link]);
      await measure('dialog', name, async () => {
        await click(world.driver, byText('button', 'Carica file'), 'the "Carica file" button');
        await waitFor(async () => (await visibleWindowTitles()).length === 2, { what: 'the file dialog' });
        await chooseInFileDialog(link);
      });
    });

    it(`by a drop on the page, run ${rep}`, async () => {
      const name = `drop-${rep}.bin`;
      const link = path.join(world.home.dir, name);
      await rm(link, { force: true });
      await run('ln', ['-s', file, link]);
      await measure('drop', name, async () => {
        await dragDiskFiles(world.driver, [link]);
        await drop(world.driver);
      });
    });
  }
});
