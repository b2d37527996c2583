// The page figure of bench/run: the real program in its window (through the end-to-end harness),
// the stand-in holding one folder of many files. For each size it measures, inside the page, the
// time from the double click on the folder to its rows painted, the time from a click on
// "Preferiti" to the star painted in that row, and the longest the page's main thread went
// without running a timer meanwhile; beside them, the listing fetched by node alone.
//
// bench/run starts it through tests/e2e/run.sh (which provides the X server and the bus) with:
//   QUELTO_BENCH_PAGE_SIZES   comma-separated folder sizes, e.g. "10000,100000"
//   QUELTO_BENCH_PAGE_REPS    measurements of each kind per size
//   QUELTO_BENCH_BARE         bench_bare_client, which seeds the folder
//   QUELTO_BENCH_RESULTS      file that receives one JSON line per measurement
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { appendFile } from 'node:fs/promises';
import { after, describe, it } from 'node:test';
import { promisify } from 'node:util';
import {
  ORIGIN,
  byText,
  click,
  openItem,
  openWorld,
  rowAction,
  waitFor,
  waitForListing,
} from '../tests/e2e/lib/harness.mjs';

const sizes = (process.env.QUELTO_BENCH_PAGE_SIZES ?? '10000').split(',').map(Number);
const reps = Number(process.env.QUELTO_BENCH_PAGE_REPS ?? 3);
const bare = process.env.QUELTO_BENCH_BARE;
const results = process.env.QUELTO_BENCH_RESULTS;
const FOLDER = 'Grande';
// The seeded names (bench_bare_client seed-folder); display order is their numeric order.
const nameOf = (index) => `documento-${String(index).padStart(6, '0')}.txt`;

async function record(line) {
  console.log(JSON.stringify(line));
  if (results) await appendFile(results, `${JSON.stringify(line)}\n`);
}

// Installed before each measured step: notes the time of the step's first event (`trigger`),
// watches the document until `shown` holds, then waits for two frames, so the rows have been
// painted. Meanwhile a chain of zero-delay timers notes the longest gap between two of them: no
// task of the page's main thread ran longer than that.
const PROBE = `
  const [trigger, shown] = [arguments[0], new Function('return (' + arguments[1] + ')();')];
  const probe = (window.__probe = { start: null, shown: null, painted: null, longest: 0 });
  document.addEventListener(trigger, () => { probe.start ??= performance.now(); }, { capture: true, once: true });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - last);
    last = now;
    if (probe.painted === null) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const check = () => {
    if (probe.start === null || probe.shown !== null || !shown()) return;
    probe.shown = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (probe.painted = performance.now())));
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`;

async function measure(driver, trigger, shown, act) {
  await driver.executeScript(PROBE, trigger, shown.toString());
  await act();
  await waitFor(() => driver.executeScript('return window.__probe.painted !== null;'), {
    what: `the page after the ${trigger}`,
    timeout: 600_000,
    interval: 50,
  });
  const probe = await driver.executeScript('return window.__probe;');
  return {
    ms: Math.round(probe.painted - probe.start),
    longestTaskMs: Math.round(probe.longest),
    rowsInDocument: await driver.executeScript("return document.querySelectorAll('.table tbody tr .name').length;"),
  };
}

// Run in the page (so they name the first row themselves): the first row of the folder is there
// and nothing is loading; the first row carries the favourite star, or does not.
const firstRowShown = () => {
  const first = document.querySelector('.table tbody tr .name');
  return first?.textContent === 'documento-000000.txt' && !document.querySelector('.empty');
};
const starShown = () => {
  const first = document.querySelector('.table tbody tr:not([aria-hidden])');
  return !!first?.querySelector('[aria-label="Preferito"]') && !document.querySelector('.empty');
};
const starGone = () => {
  const first = document.querySelector('.table tbody tr:not([aria-hidden])');
  return !!first && !first.querySelector('[aria-label="Preferito"]') && !document.querySelector('.empty');
};

async function seedFolder(service, files) {
  const args = ['seed-folder', ORIGIN, await service.signIn(), FOLDER, String(files)];
  const { stdout } = await promisify(execFile)(bare, args, { timeout: 1_800_000 });
  return JSON.parse(stdout).folder;
}

for (const files of sizes) {
  describe(`a folder of ${files} files`, { timeout: 3_600_000 }, () => {
    let world;
    let folder;
    after(() => world?.close());

    it('opens, toggles a favourite and scrolls to its end', async () => {
      const seed = async (service) => (folder = await seedFolder(service, files));
      world = await openWorld({ signedIn: true, seed });
      const { driver, service } = world;
      await waitForListing(driver, [FOLDER]);
      // The page's first frames after start take a second or more here; they are not the folder's.
      await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');

      for (let rep = 0; rep < reps; rep++) {
        // The service alone: the same listing fetched and parsed by node.
        const start = performance.now();
        const listing = await service.call('GET', `/api/drive/files?parentId=${encodeURIComponent(folder)}`);
        assert.equal(listing.files.length, files);
        await record({ files, figure: 'service', ms: Math.round(performance.now() - start) });

        const open = () => openItem(driver, FOLDER);
        await record({ files, figure: 'open', ...(await measure(driver, 'dblclick', firstRowShown, open)) });
        // Marked, then unmarked: two toggles of the first row.
        const toggle = () => rowAction(driver, nameOf(0), 'Preferiti');
        await record({ files, figure: 'toggle', ...(await measure(driver, 'click', starShown, toggle)) });
        await record({ files, figure: 'toggle', ...(await measure(driver, 'click', starGone, toggle)) });

        if (rep === 0) {
          // Every row can be reached: the last one is there once the list is scrolled to its end.
          const last = nameOf(files - 1);
          await waitFor(
            () =>
              driver.executeScript(
                `const content = document.querySelector('.content');
                 content.scrollTop = content.scrollHeight;
                 const names = document.querySelectorAll('.table tbody tr .name');
                 return Array.from(names, (name) => name.textContent).includes(arguments[0]);`,
                last,
              ),
            { what: `the last row "${last}" after scrolling to the end` },
          );
        }
        await click(driver, byText('button', 'I miei file'), 'the crumb "I miei file"');
        await waitForListing(driver, [FOLDER]);
      }
    });
  });
}
