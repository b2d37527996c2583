// The memory that one large listing answer takes in the program and in its web process, on the
// real program in its window (through the end-to-end harness). A service of this script's own
// answers the sign-in, a top of the drive holding one folder, and that folder's listing: one
// file, and a member the page does not read that pads the answer to the size measured. So the
// figure is the answer's road through the program and the page, not the page's work on many items.
//
// Runs under tests/e2e/run.sh:
//   QUELTO_BENCH_ANSWER_MIB=100,400,1600 QUELTO_BENCH_OUT=answers.jsonl tests/e2e/run.sh bench/page_answers.mjs
// Each measurement is one JSON line in QUELTO_BENCH_OUT (and on standard output): the answer's
// size, how the page ended (the file listed, an error notice, or the program gone with its
// signal), and the growth of the peak resident memory of the program and of its web process.
import { once } from 'node:events';
import { appendFile } from 'node:fs/promises';
import http from 'node:http';
import { after, describe, it } from 'node:test';
import {
  Home,
  ORIGIN,
  Program,
  listedNames,
  memory,
  openItem,
  pageText,
  resetPeak,
  waitFor,
  waitForListing,
  webProcesses,
} from '../tests/e2e/lib/harness.mjs';
import { sendListing, stopAll } from './padded_listing.mjs';

const SIZES = (process.env.QUELTO_BENCH_ANSWER_MIB ?? '100,400').split(',').map(Number);
const OUT = process.env.QUELTO_BENCH_OUT;
const MIB = 1 << 20;
const FOLDER = 'Grande';
const FILE = 'documento.txt';

const item = (uid, name, type) => ({
  uid,
  name,
  type,
  size: type === 'file' ? '12' : '0',
  version: 1,
  updatedAt: '2026-12-17T10:00:00Z',
  isFavorite: false,
});
const storage = { used: 12, limit: 10 * 1024 * MIB, percentage: 0 };

async function startService(mib) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, ORIGIN);
    request.resume();
    if (url.pathname === '/api/auth/logout') return response.end('{}');
    if (url.pathname !== '/api/drive/files') return response.writeHead(404).end('{}');
    if (url.searchParams.get('parentId') === 'g') {
      return sendListing(response, { files: [item('f1', FILE, 'file')], breadcrumb: [{ uid: 'g', name: FOLDER }], storage }, mib);
    }
    response.setHeader('Content-Type', 'application/json');
    response.end(JSON.stringify({ files: [item('g', FOLDER, 'folder')], breadcrumb: [], storage }));
  });
  server.listen(Number(new URL(ORIGIN).port), '127.0.0.1');
  await once(server, 'listening');
  return server;
}

async function record(line) {
  console.log(JSON.stringify(line));
  if (OUT) await appendFile(OUT, `${JSON.stringify(line)}\n`);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

for (const mib of SIZES) {
  describe(`a listing answer of ${mib} MiB`, { timeout: 1_800_000 }, () => {
    let service;
    let program;
    let home;
    after(() => stopAll({ program, service, home }));

    it('opens the folder', async () => {
      service = await startService(mib);
      home = await Home.create();
      await home.storeSignIn('token', { uid: 'u1', email: 'anna@example.com', name: 'anna' });
      program = await Program.start(home);
      const { driver } = program;
      await waitForListing(driver, [FOLDER]);
      const pids = { program: program.pid, web: (await webProcesses(program.pid))[0] };
      const before = { program: (await memory(pids.program)).rss, web: (await memory(pids.web)).rss };
      await resetPeak(pids.program);
      await resetPeak(pids.web);
      const peaks = { program: 0, web: 0 };
      // Read as it goes: a process that ends takes its peak with it.
      const sample = async () => {
        for (const side of ['program', 'web']) {
          if (alive(pids[side])) peaks[side] = Math.max(peaks[side], (await memory(pids[side]).catch(() => ({ peak: 0 }))).peak);
        }
      };
      const started = performance.now();
      await openItem(driver, FOLDER);
      const outcome = await waitFor(
        async () => {
          await sample();
          if ((await program.exitStatus()) !== null || !alive(pids.program)) return 'the program ended';
          const text = await pageText(driver).catch(() => '');
          if (/Errore/.test(text)) return text.split('\n').find((line) => line.includes('Errore'));
          if ((await listedNames(driver).catch(() => [])).includes(FILE)) return 'listed';
          return null;
        },
        { what: 'the folder, an error or the end of the program', timeout: 1_500_000, interval: 200 },
      );
      await sample();
      const errors = outcome === 'the program ended' ? (await program.errorOutput()).split('\n').slice(-3).join(' | ') : '';
      await record({
        answer_mib: mib,
        outcome,
        seconds: Math.round(performance.now() - started) / 1000,
        program_growth_mib: Math.round((peaks.program - before.program) / 1024),
        web_growth_mib: Math.round((peaks.web - before.web) / 1024),
        ...(errors ? { program_errors: errors } : {}),
      });
    });
  });
}
