// The memory that refreshing a long folder takes, on the real program in its window (through the
// end-to-end harness): a service of this script's own answers every listing of the top of the
// drive with an answer near the page's bound (one file, padded with a member the page does not
// read). The page is refreshed once, then ten times in a row as fast as a user clicks; each time
// the peak resident memory of the program and of its web process is read until the folder shows
// again. A refresh that replaces one under way ends it, so ten should cost about what one does.
//
// bench/run starts it through tests/e2e/run.sh (the page figure) with:
//   QUELTO_BENCH_REFRESH_MIB   the answer's size in MiB (default 63, under the 64 MiB bound)
//   QUELTO_BENCH_RESULTS       file that receives one JSON line per measurement
import { once } from 'node:events';
import { appendFile } from 'node:fs/promises';
import http from 'node:http';
import { after, describe, it } from 'node:test';
import {
  Home,
  ORIGIN,
  Program,
  byText,
  click,
  listedNames,
  memory,
  pageText,
  resetPeak,
  waitFor,
  webProcesses,
} from '../tests/e2e/lib/harness.mjs';
import { sendListing, stopAll } from './padded_listing.mjs';

const MIB = 1 << 20;
const ANSWER_MIB = Number(process.env.QUELTO_BENCH_REFRESH_MIB ?? 63);
const RESULTS = process.env.QUELTO_BENCH_RESULTS;
const FILE = 'documento.txt';

const file = { uid: 'f1', name: FILE, type: 'file', size: '12', updatedAt: '2026-12-17T10:00:00Z', isFavorite: false };
const storage = { used: 12, limit: 10 * 1024 * MIB, percentage: 0 };

async function startService() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, ORIGIN);
    request.resume();
    if (url.pathname === '/api/drive/files') {
      return sendListing(response, { files: [file], breadcrumb: [], storage }, ANSWER_MIB);
    }
    response.writeHead(url.pathname === '/api/auth/logout' ? 200 : 404).end('{}');
  });
  server.listen(Number(new URL(ORIGIN).port), '127.0.0.1');
  await once(server, 'listening');
  return server;
}

async function record(line) {
  console.log(JSON.stringify(line));
  if (RESULTS) await appendFile(RESULTS, `${JSON.stringify(line)}\n`);
}

// The folder shows its file and nothing is loading.
async function shown(driver) {
  const text = await pageText(driver).catch(() => '');
  if (/Errore/.test(text)) throw new Error(`the page failed: ${text.split('\n').find((line) => line.includes('Errore'))}`);
  return !text.includes('Caricamento…') && (await listedNames(driver).catch(() => [])).includes(FILE);
}

describe(`refreshes of a listing of ${ANSWER_MIB} MiB`, { timeout: 1_800_000 }, () => {
  let service;
  let program;
  let home;
  after(() => stopAll({ program, service, home }));

  it('once, then ten times in a row', async () => {
    service = await startService();
    home = await Home.create();
    await home.storeSignIn('token', { uid: 'u1', email: 'anna@example.com', name: 'anna' });
    program = await Program.start(home);
    const { driver } = program;
    await waitFor(() => shown(driver), { what: 'the first listing', timeout: 600_000, interval: 200 });
    const pids = { program: program.pid, web: (await webProcesses(program.pid))[0] };
    const idle = { program: (await memory(pids.program)).rss, web: (await memory(pids.web)).rss };
    await record({
      figure: 'refresh',
      refreshes: 0,
      answer_mib: ANSWER_MIB,
      program_mib: Math.round(idle.program / 1024),
      web_mib: Math.round(idle.web / 1024),
    });

    for (const refreshes of [1, 10]) {
      await resetPeak(pids.program);
      await resetPeak(pids.web);
      const peaks = { program: 0, web: 0 };
      const sample = async () => {
        for (const side of ['program', 'web']) peaks[side] = Math.max(peaks[side], (await memory(pids[side])).peak);
      };
      const started = performance.now();
      for (let i = 0; i < refreshes; i++) {
        await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
        await sample();
      }
      await waitFor(
        async () => {
          await sample();
          return shown(driver);
        },
        { what: `the folder after ${refreshes} refreshes`, timeout: 600_000, interval: 200 },
      );
      await sample();
      await record({
        figure: 'refresh',
        refreshes,
        answer_mib: ANSWER_MIB,
        seconds: Math.round(performance.now() - started) / 1000,
        program_mib: Math.round(peaks.program / 1024),
        web_mib: Math.round(peaks.web / 1024),
      });
    }
  });
});
