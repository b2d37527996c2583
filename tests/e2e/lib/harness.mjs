// What every scenario stands on: the stand-in service as a process, the program in its window
// through WebKitWebDriver, its tray menu on the session bus, X window helpers and screenshots.
// run.sh provides the X server, the bus and the paths (QUELTO_E2E_* variables).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { mkdir, mkdtemp, open, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { By, Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const run = promisify(execFile);

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the scenarios through tests/e2e/run.sh`);
  return value;
}

export const ORIGIN = setting('QUELTO_E2E_ORIGIN');
const PORT = Number(new URL(ORIGIN).port);
const PROGRAM = setting('QUELTO_E2E_PROGRAM');
const STAND_IN = setting('QUELTO_E2E_STAND_IN');
const LAUNCHER = setting('QUELTO_E2E_LAUNCHER');
const CLOSE_WINDOW = setting('QUELTO_E2E_CLOSE_WINDOW');
const OUT = setting('QUELTO_E2E_OUT');

export const USER = { email: 'anna@example.com', password: 'segreta-123' };
export const TITLE = 'Quelto Drive';

// Longest wait for one WebDriver command: a session the program cannot serve never answers.
const STEP_MS = 20_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** `promise`, or a failure naming `what` once `ms` have passed without an answer. */
export async function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/** Checks until `check` gives a truthy value (returned) or the deadline passes. */
export async function waitFor(check, { what = 'a condition', timeout = 15_000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let lastFailure;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      lastFailure = undefined;
    } catch (failure) {
      lastFailure = failure;
    }
    if (Date.now() > end) {
      const why = lastFailure ? ` (last check failed: ${lastFailure.message})` : '';
      throw new Error(`waited ${timeout} ms for ${what}${why}`);
    }
    await sleep(interval);
  }
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function exited(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return true;
  try {
    await within(ms, 'exit', once(child, 'exit'));
    return true;
  } catch {
    return false;
  }
}

/** Stops a child process: SIGTERM, then SIGKILL when it has not ended after `graceMs`. */
async function stopChild(child, graceMs = 5_000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (!(await exited(child, graceMs))) {
    child.kill('SIGKILL');
    await exited(child, graceMs);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Resident memory of a process now and at its peak since the peak was last reset, in KiB. */
export async function memory(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

/** Makes the process's peak resident memory its current one, so a later peak is this run's. */
export const resetPeak = (pid) => writeFile(`/proc/${pid}/clear_refs`, '5');

/** The process ids of the web processes of the program `pid`. */
export async function webProcesses(pid) {
  const { stdout } = await run('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]).catch(() => ({ stdout: '' }));
  return stdout
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter(([, name]) => name?.startsWith('WebKitWebProces'))
    .map(([child]) => Number(child));
}

// ---- The stand-in service

/** The stand-in service on the program's service origin, seeded and inspected through its API. */
export class StandIn {
  /** `user`: the one account it knows; `log`: a file that receives every request as a JSON line. */
  static async start({ user = USER, log = null } = {}) {
    const dataDir = await mkdtemp(path.join(os.tmpdir(), 'quelto-e2e-drive-'));
    const args = ['--port', String(PORT), '--user', user.email, '--password', user.password, '--data', dataDir];
    if (log) args.push('--log', log);
    const child = spawn(STAND_IN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    const firstLine = new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) resolve(out.split('\n')[0].trim());
      });
      child.on('exit', (code) => reject(new Error(`quelto-stand-in ended (${code}): ${errors.trim()}`)));
    });
    try {
      const port = await within(10_000, 'quelto-stand-in start', firstLine);
      if (Number(port) !== PORT) throw new Error(`quelto-stand-in listens on ${port}, not ${PORT}`);
    } catch (failure) {
      await stopChild(child);
      await rm(dataDir, { recursive: true, force: true });
      if (/bind/.test(failure.message)) {
        throw new Error(`port ${PORT} is busy, but the program under test talks to ${ORIGIN}: ${failure.message}`);
      }
      throw failure;
    }
    return new StandIn(child, dataDir, user, log);
  }

  constructor(child, dataDir, user = USER, log = null) {
    this.child = child;
    this.dataDir = dataDir;
    this.user = user;
    this.log = log;
    this.token = null;
    // Callers of failNext waiting for the stand-in's answer, in the order they asked.
    this.faultAnswers = [];
    let pending = '';
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
        const line = pending.slice(0, end);
        if (line.startsWith('{"fault"')) this.faultAnswers.shift()?.(JSON.parse(line).fault);
      }
    });
  }

  /**
   * The next `times` requests of `method` on `apiPath` (a path ending in "*" matches every path
   * that begins with the rest) get the fault instead of their answer: `status` with `body` of
   * `contentType`, after `delayMs`; or with `drop`, a closed connection. Resolves once it is in place.
   */
  async failNext(method, apiPath, { status, body, contentType, delayMs, drop, times } = {}) {
    const answer = new Promise((resolve) => this.faultAnswers.push(resolve));
    const fault = { method, path: apiPath, status, body, content_type: contentType, delay_ms: delayMs, drop, times };
    this.child.stdin.write(`${JSON.stringify(fault)}\n`);
    const said = await within(10_000, 'the stand-in to take the fault', answer);
    if (said !== 'added') throw new Error(`the stand-in refused the fault: ${said}`);
  }

  /** The requests it received, as its log holds them: { method, path, query, headers: [[name, value]] }. */
  async requests() {
    const text = await readFile(this.log, 'utf8').catch(() => '');
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async stop() {
    await stopChild(this.child);
    await rm(this.dataDir, { recursive: true, force: true });
  }

  async call(method, apiPath, body, contentType = 'application/json') {
    if (!this.token) this.token = await this.signIn();
    const headers = { Authorization: `Bearer ${this.token}` };
    if (body !== undefined) headers['Content-Type'] = contentType;
    const answer = await fetch(ORIGIN + apiPath, {
      method,
      headers,
      body: body === undefined || body instanceof Uint8Array ? body : JSON.stringify(body),
      signal: AbortSignal.timeout(10_000),
    });
    const parsed = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${apiPath}: ${answer.status} ${JSON.stringify(parsed)}`);
    return parsed;
  }

  /** Signs in as the test user and returns the token from the sign-in cookie. */
  async signIn() {
    const answer = await fetch(`${ORIGIN}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(this.user),
      signal: AbortSignal.timeout(10_000),
    });
    const cookie = answer.headers.get('set-cookie') ?? '';
    const match = /quelto_token=([^;]+)/.exec(cookie);
    if (!answer.ok || !match) throw new Error(`stand-in sign-in failed: ${answer.status} ${cookie}`);
    return decodeURIComponent(match[1]);
  }

  /** The items of a folder (none: the top of the drive). */
  async list(parentId = null) {
    const query = parentId ? `?parentId=${encodeURIComponent(parentId)}` : '';
    return (await this.call('GET', `/api/drive/files${query}`)).files;
  }

  async createFolder(name, parentId = null) {
    return this.call('POST', '/api/drive/files', { name, parentId });
  }

  async upload(name, content, parentId = null) {
    const form = new FormData();
    form.append('file', new Blob([content]), name);
    if (parentId) form.append('parentId', parentId);
    // Node 18's fetch ends a form right after its closing boundary, without the line break that the
    // stand-in's multipart reader waits for (Node 20's sends it), so the body is made here.
    const encoded = new Request(ORIGIN, { method: 'POST', body: form });
    let body = Buffer.from(await encoded.arrayBuffer());
    if (!body.subarray(-2).equals(Buffer.from('\r\n'))) body = Buffer.concat([body, Buffer.from('\r\n')]);
    return this.call('POST', '/api/drive/files', body, encoded.headers.get('content-type'));
  }

  /** The SHA-256 (hex) and size of a file's content, as its download address serves it. */
  async digest(uid) {
    const { downloadUrl } = await this.call('GET', `/api/drive/files/${encodeURIComponent(uid)}`);
    const answer = await fetch(downloadUrl, { signal: AbortSignal.timeout(120_000) });
    const hash = createHash('sha256');
    let size = 0;
    for await (const chunk of answer.body) {
      hash.update(chunk);
      size += chunk.length;
    }
    return { sha256: hash.digest('hex'), size };
  }

  /** The content of a file, as its download address serves it. */
  async content(uid) {
    const { downloadUrl } = await this.call('GET', `/api/drive/files/${encodeURIComponent(uid)}`);
    const answer = await fetch(downloadUrl, { signal: AbortSignal.timeout(10_000) });
    return Buffer.from(await answer.arrayBuffer()).toString();
  }
}

/**
 * A service that hangs: it takes connections on the program's service origin and the requests
 * sent on them, and never answers. Keeps the head of every request it received.
 */
export class SilentService {
  static async start() {
    const service = new SilentService();
    service.server = net.createServer((socket) => {
      service.sockets.add(socket);
      let received = '';
      socket.on('data', (chunk) => {
        received += chunk.toString('latin1');
        const end = received.indexOf('\r\n\r\n');
        if (end >= 0 && !socket.headSeen) {
          socket.headSeen = true;
          service.heads.push(received.slice(0, end));
        }
      });
      socket.on('close', () => service.sockets.delete(socket));
      socket.on('error', () => {});
    });
    // The stand-in that listened there a moment ago may not have let the port go yet.
    for (let attempt = 1; ; attempt++) {
      service.server.listen(PORT, '127.0.0.1');
      try {
        await once(service.server, 'listening');
        return service;
      } catch (failure) {
        if (failure.code !== 'EADDRINUSE') throw failure;
        if (attempt === 150) {
          const { stdout } = await run('ss', ['-tanp']).catch(() => ({ stdout: '' }));
          const holders = stdout.split('\n').filter((line) => line.includes(`:${PORT} `));
          throw new Error(`${failure.message}; the port is held by:\n${holders.join('\n')}`);
        }
      }
      await sleep(200);
    }
  }

  constructor() {
    this.server = null;
    this.sockets = new Set();
    /** Request heads as sent: the request line, then the header lines. */
    this.heads = [];
  }

  /** The heads of the requests to `requestLine` ("POST /api/auth/logout"). */
  headsOf(requestLine) {
    return this.heads.filter((head) => head.startsWith(`${requestLine} `));
  }

  async stop() {
    // Reset, not closed: a close from this side would keep the port in TIME-WAIT, and the
    // stand-in that listens there next could not bind it.
    for (const socket of this.sockets) socket.resetAndDestroy();
    this.server.close();
    await once(this.server, 'close');
  }
}

// ---- The program

/** A private home: the program's data, cache and default sync folder live under it. */
export class Home {
  static async create() {
    return new Home(await mkdtemp(path.join(os.tmpdir(), 'quelto-e2e-home-')));
  }

  constructor(dir) {
    this.dir = dir;
    this.env = {
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      // An Italian desktop: the web view's own locale (name order in listings) follows it.
      LANG: 'it_IT.UTF-8',
      LANGUAGE: 'it_IT',
    };
    this.storeFile = path.join(dir, 'data', 'com.quelto.drive', 'quelto-drive.json');
    this.cookieFile = path.join(dir, 'cache', 'com.quelto.drive', 'cookies.txt');
    this.syncFolder = path.join(dir, 'Quelto Drive');
  }

  async store() {
    return JSON.parse(await readFile(this.storeFile, 'utf8'));
  }

  /** The program's cookie store as it is on disk ('' when it has none). */
  async cookies() {
    return readFile(this.cookieFile, 'utf8').catch(() => '');
  }

  /** Leaves a sign-in in the store file, as an earlier run of the program would have. */
  async storeSignIn(token, user) {
    await mkdir(path.dirname(this.storeFile), { recursive: true, mode: 0o700 });
    await writeFile(this.storeFile, JSON.stringify({ 'auth.token': token, 'auth.user': user }, null, 2), {
      mode: 0o600,
    });
  }

  async remove() {
    // The web view's helper processes may still be finishing their cache files.
    await rm(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Every command to the driver is bounded, element commands included: they all pass through here.
class BoundedExecutor extends Executor {
  async execute(command) {
    return within(STEP_MS, `WebDriver ${command.getName()}`, super.execute(command));
  }
}

/**
 * The program started by WebKitWebDriver with --automation (through program.sh, which records
 * its process id and exit status), with a WebDriver session on its window `main`.
 */
export class Program {
  static async start(home) {
    const runDir = await mkdtemp(path.join(os.tmpdir(), 'quelto-e2e-run-'));
    const log = await open(path.join(OUT, `${path.basename(runDir)}.log`), 'w');
    const program = new Program(home, runDir, log);
    try {
      const server = await program.startDriver({
        ...process.env,
        ...home.env,
        QUELTO_E2E_PROGRAM: PROGRAM,
        QUELTO_E2E_RUN_DIR: runDir,
      });
      const capabilities = new Capabilities();
      capabilities.set('webkitgtk:browserOptions', { binary: LAUNCHER, args: ['--automation'] });
      program.driver = WebDriver.createSession(new BoundedExecutor(new HttpClient(server)), capabilities);
      await program.driver.getSession();
      await recordNotices(program.driver);
      program.pid = Number(await waitFor(() => readFile(path.join(runDir, 'pid'), 'utf8'), { what: 'the program' }));
    } catch (failure) {
      await program.stop();
      throw failure;
    }
    return program;
  }

  /**
   * Starts WebKitWebDriver and returns its address. It takes no port 0, so it gets one that was free
   * a moment ago; when another process has taken that port in between, the driver ends at once and
   * another port is tried.
   */
  async startDriver(env) {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const server = `http://127.0.0.1:${port}`;
      const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        env,
        stdio: ['ignore', this.log.fd, this.log.fd],
      });
      this.driverProcess = driverProcess;
      const outcome = await waitFor(
        async () => {
          if (driverProcess.exitCode !== null || driverProcess.signalCode !== null) return 'ended';
          return (await fetch(`${server}/status`, { signal: AbortSignal.timeout(2_000) })).ok && 'listening';
        },
        { what: 'WebKitWebDriver to listen' },
      );
      if (outcome === 'listening') return server;
      if (attempt === 3) throw new Error(`WebKitWebDriver ended at start on three ports in a row (its log is in ${OUT})`);
    }
  }

  constructor(home, runDir, log) {
    this.home = home;
    this.runDir = runDir;
    this.driverProcess = null;
    this.log = log;
    this.driver = null;
    this.pid = null;
  }

  /** What the program has written to its standard error so far. */
  async errorOutput() {
    return readFile(path.join(this.runDir, 'stderr'), 'utf8').catch(() => '');
  }

  /** The program's threads, now. */
  async threadCount() {
    return (await readdir(`/proc/${this.pid}/task`)).length;
  }

  /** The process ids of the program's web processes. */
  webProcesses() {
    return webProcesses(this.pid);
  }

  /** The program's exit status once it has ended (as program.sh saw it), else null. */
  async exitStatus() {
    try {
      return Number(await readFile(path.join(this.runDir, 'status'), 'utf8'));
    } catch {
      return null;
    }
  }

  async waitForExit(timeout = 10_000) {
    await waitFor(async () => (await this.exitStatus()) !== null, { what: 'the program to end', timeout });
    return this.exitStatus();
  }

  /** Ends the session (which closes the program), the driver, and whatever of them is left. */
  async stop() {
    if (this.driver && (await this.exitStatus()) === null) {
      // Ending the session closes the view, which ends the program.
      await within(10_000, 'ending the WebDriver session', this.driver.quit()).catch(() => {});
      await this.waitForExit(5_000).catch(() => {});
    }
    await stopChild(this.driverProcess);
    if (this.pid && alive(this.pid)) {
      process.kill(this.pid, 'SIGTERM');
      await waitFor(() => !alive(this.pid), { what: 'the program to stop', timeout: 5_000 }).catch(() =>
        process.kill(this.pid, 'SIGKILL'),
      );
    }
    // The program's own diagnostics join the driver's in the run's log.
    const stderr = await readFile(path.join(this.runDir, 'stderr'), 'utf8').catch(() => '');
    await this.log.write(`---- quelto-drive standard error\n${stderr}`);
    await this.log.close();
    await rm(this.runDir, { recursive: true, force: true });
  }
}

// ---- Page helpers

/** Escapes a text for an XPath literal. */
function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

/** A name as the page writes it into a notice or a dialog: set apart from the sentence around it. */
export const named = (name) => `\u2068${name}\u2069`;
export const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${xpathText(text)}]`);
export const byTitle = (title) => By.css(`[title=${JSON.stringify(title)}]`);
/** The table row of the item named `name`. */
export const rowOf = (name) => By.xpath(`//tr[.//span[@class='name' and .=${xpathText(name)}]]`);
/** The name cell of that row, which opens the item on a double click. */
const nameCellOf = (name) => By.xpath(`//div[@class='row-name'][span[@class='name' and .=${xpathText(name)}]]`);

/**
 * Calls the native side from the page as the page's bridge does (a 'quelto:call' event, answered
 * by a 'quelto:answer' one): the result, or the failure text as a thrown Error.
 */
export async function callNative(driver, cmd, args = {}) {
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const id = 'e2e-' + Math.random();
     const answered = (event) => {
       if (!event.detail || event.detail.id !== id) return;
       document.removeEventListener('quelto:answer', answered);
       done(event.detail);
     };
     document.addEventListener('quelto:answer', answered);
     document.dispatchEvent(new CustomEvent('quelto:call', { detail: { id, cmd: arguments[0], args: arguments[1] } }));`,
    cmd,
    args,
  );
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

export async function pageText(driver) {
  return driver.executeScript('return document.body.innerText;');
}

export async function waitForText(driver, text, options = {}) {
  return waitFor(async () => (await pageText(driver)).includes(text), { what: `"${text}" on the page`, ...options });
}

/** Finds the element once it is there (the interface renders asynchronously). */
export async function find(driver, locator, what = String(locator)) {
  return waitFor(async () => (await driver.findElements(locator))[0], { what });
}

export async function click(driver, locator, what) {
  const element = await find(driver, locator, what);
  await waitFor(() => element.isEnabled(), { what: `${what ?? locator} to be enabled` });
  await element.click();
  return element;
}

/**
 * The texts of the name, size and date cells of every listed row in the document, in display
 * order. A long folder has only the rows in view there; the room of the others is no row.
 */
export async function listedRows(driver) {
  return driver.executeScript(`
    return Array.from(document.querySelectorAll('.table tbody tr:not([aria-hidden])')).map((row) => {
      const cells = row.querySelectorAll('td');
      return { name: row.querySelector('.name').textContent, size: cells[1].textContent, date: cells[2].textContent };
    });`);
}

export async function listedNames(driver) {
  return (await listedRows(driver)).map((row) => row.name);
}

/** Waits for a listing: exactly `names` in display order, or any non-empty one. */
export async function waitForListing(driver, names) {
  const expected = JSON.stringify(names);
  return waitFor(
    async () => {
      const listed = await listedNames(driver);
      return names ? JSON.stringify(listed) === expected : listed.length > 0;
    },
    { what: names ? `the listing ${expected}` : 'the listing' },
  );
}

/** Opens a listed item as a person does, with a double click on its name. */
export async function openItem(driver, name) {
  const cell = await find(driver, nameCellOf(name), `the item "${name}"`);
  for (let attempt = 1; ; attempt++) {
    await driver.executeScript(
      `window.__doubleClicked = false;
       document.addEventListener('dblclick', () => { window.__doubleClicked = true; }, { capture: true, once: true });`,
    );
    await driver.actions().doubleClick(cell).perform();
    const seen = await waitFor(() => driver.executeScript('return window.__doubleClicked;'), {
      what: 'the double click',
      timeout: 1_000,
    }).catch(() => false);
    if (seen) return;
    // On a loaded machine the two clicks can arrive further apart than the desktop's double-click
    // time and count as two single clicks: let that time pass, so that the next two count afresh.
    if (attempt === 5) throw new Error(`the page saw no double click on "${name}" in ${attempt} tries`);
    await sleep(1_000);
  }
}

/** Clicks the action button `title` ("Preferiti", "Cestina", ...) in the row of `name`. */
export async function rowAction(driver, name, title) {
  await (await find(driver, rowOf(name), `the row "${name}"`)).findElement(byTitle(title)).click();
}

/** The texts of the breadcrumb's crumbs. */
export async function crumbs(driver) {
  return driver.executeScript(
    `return Array.from(document.querySelectorAll('.breadcrumb .crumb'), (crumb) => crumb.textContent);`,
  );
}

/**
 * Drags files over the page as another program's drag arrives there (enter, then over); `drop`
 * ends it. `files`: [{ name, content, type }].
 */
export async function dragFiles(driver, files) {
  await driver.executeScript(
    `const transfer = new DataTransfer();
     for (const file of arguments[0]) transfer.items.add(new File([file.content], file.name, { type: file.type }));
     window.__dragged = transfer;
     const target = document.querySelector('.content');
     for (const kind of ['dragenter', 'dragover'])
       target.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: transfer }));`,
    files,
  );
}

/**
 * Drags files from disk over the page, as a file manager's drag arrives there: the page gets
 * File objects backed by the files (given to a file input, as WebDriver can), not copies made in
 * the page. `drop` ends it.
 */
export async function dragDiskFiles(driver, paths) {
  await driver.executeScript(`
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.id = '__disk_files';
    input.style.display = 'none';
    document.body.appendChild(input);`);
  await driver.findElement(By.id('__disk_files')).sendKeys(paths.join('\n'));
  await driver.executeScript(`
    const input = document.getElementById('__disk_files');
    const transfer = new DataTransfer();
    for (const file of input.files) transfer.items.add(file);
    input.remove();
    window.__dragged = transfer;
    const target = document.querySelector('.content');
    for (const kind of ['dragenter', 'dragover'])
      target.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: transfer }));`);
}

export async function drop(driver) {
  await driver.executeScript(`
    document.querySelector('.content').dispatchEvent(
      new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: window.__dragged }));`);
}

export async function signIn(driver, email = USER.email, password = USER.password) {
  const emailField = await find(driver, By.id('email'), 'the e-mail field');
  await emailField.clear();
  await emailField.sendKeys(email);
  const passwordField = await find(driver, By.id('password'));
  await passwordField.clear();
  await passwordField.sendKeys(password);
  await click(driver, byText('button', 'Entra'), 'the "Entra" button');
}

/**
 * Records every notice (toast) the page shows, in order, so that a notice replaced a moment
 * later by the next one is still seen. A notice that replaces one of the same text changes
 * nothing on the page and is not recorded. Program.start installs it.
 */
async function recordNotices(driver) {
  await waitFor(async () => (await driver.executeScript('return document.readyState;')) === 'complete', {
    what: 'the page to load',
  });
  await driver.executeScript(`
    if (window.__notices) return;
    window.__notices = [];
    let last = null;
    new MutationObserver(() => {
      const text = document.querySelector('.toast')?.textContent ?? null;
      if (text !== null && text !== last) window.__notices.push(text);
      last = text;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

/**
 * Waits for the notice `text` (a text, or a RegExp the whole notice must match) and takes it,
 * with every notice recorded before it, off the record.
 */
export async function notice(driver, text, { timeout = 15_000 } = {}) {
  const pattern = text instanceof RegExp ? text : null;
  let seen = [];
  try {
    await waitFor(
      async () => {
        const found = await driver.executeScript(
          `const [text, source, flags] = arguments;
           const pattern = source === null ? null : new RegExp(source, flags);
           const at = window.__notices.findIndex((shown) => (pattern ? pattern.test(shown) : shown === text));
           return at < 0 ? window.__notices.slice() : window.__notices.splice(0, at + 1) && true;`,
          pattern ? null : text,
          pattern ? pattern.source : null,
          pattern ? pattern.flags : null,
        );
        if (found === true) return true;
        seen = found;
        return false;
      },
      { what: `the notice ${pattern ?? JSON.stringify(text)}`, timeout },
    );
  } catch (failure) {
    assert.fail(`${failure.message}; notices shown since the last one taken: ${JSON.stringify(seen)}`);
  }
}

/** Opens the synchronisation panel and waits until it shows its folder. */
export async function openSyncPanel(driver) {
  await click(driver, byTitle('Sincronizzazione'), 'the "Sincronizzazione" button');
  await find(driver, By.css('.sync-panel'), 'the synchronisation panel');
  await waitFor(async () => (await syncPanel(driver)).folder !== 'Non impostata', { what: 'the panel\'s folder' });
}

/** What the synchronisation panel shows: folder, state line, the two times and the activity list. */
export async function syncPanel(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('.sync-panel');
    const states = Array.from(panel.querySelectorAll('.sync-state'), (state) => state.textContent);
    return {
      folder: panel.querySelector('.sync-folder').textContent,
      state: states[0],
      lastPush: states[1],
      lastPull: states[2],
      activities: Array.from(panel.querySelectorAll('.sync-list li'), (row) => ({
        kind: row.dataset.kind,
        path: row.querySelector('.sync-list-path').textContent,
        message: row.querySelector('.sync-list-msg')?.textContent ?? null,
        time: row.querySelector('.sync-list-time').textContent,
      })),
    };`);
}

/** Waits for an activity row that `match` accepts, and returns it. */
export async function activity(driver, match, what) {
  return waitFor(async () => (await syncPanel(driver)).activities.find(match), { what, timeout: 20_000 });
}

// ---- Screenshots

/**
 * The window's content once the page has painted a frame: a window shown again keeps its last
 * frame from before it was hidden until the page paints anew.
 */
export async function screenshot(driver, name) {
  await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
  const file = path.join(OUT, `${name}.png`);
  await writeFile(file, await driver.takeScreenshot(), 'base64');
  return file;
}

/** The whole X screen, for what is not part of the page (native dialogs). */
export async function screenshotScreen(name) {
  const file = path.join(OUT, `${name}.png`);
  await run('import', ['-window', 'root', file], { timeout: 10_000 });
  return file;
}

// ---- X windows

/** The visible top-level window with exactly this title: its X id and size, or null. */
export async function visibleWindow(title = TITLE) {
  const name = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', name, 'getwindowgeometry', '%@'], {
    timeout: 10_000,
  }).catch((failure) => ({ stdout: failure.stdout ?? '' }));
  const match = /Window (\d+)[\s\S]*?Geometry: (\d+)x(\d+)/.exec(stdout);
  return match ? { id: match[1], width: Number(match[2]), height: Number(match[3]) } : null;
}

/** Sends the window the close request of a window manager's close button. */
async function requestClose(windowId) {
  await run(CLOSE_WINDOW, [windowId], { timeout: 10_000 });
}

/** Closes the program's window as a person does, waits for it to hide and returns what it was. */
export async function closeWindow() {
  const shown = await waitFor(() => visibleWindow(TITLE), { what: 'the window' });
  await requestClose(shown.id);
  await waitFor(async () => (await visibleWindow(TITLE)) === null, { what: 'the window to hide' });
  return shown;
}

/**
 * Chooses `file` in the file dialog that has the focus, through its location field: typed as a
 * person would, letting its completion catch up.
 */
export async function chooseInFileDialog(file) {
  await key('ctrl+l');
  await sleep(300);
  await type('/');
  await sleep(300);
  await type(file.slice(1));
  await sleep(300);
  await key('Return');
}

/**
 * Writes a file of `mib` MiB whose every MiB differs (its index leads it), so a byte out of
 * place shows in its digest; answers that digest (hex SHA-256).
 */
export async function writeLargeFile(file, mib) {
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i += 4) block.writeUInt32LE((i * 2654435761) >>> 0, i);
  const hash = createHash('sha256');
  const handle = await open(file, 'w');
  try {
    for (let i = 0; i < mib; i++) {
      block.writeUInt32LE(i, 0);
      hash.update(block);
      await handle.write(block);
    }
  } finally {
    await handle.close();
  }
  return hash.digest('hex');
}

/** Types into whatever window has the keyboard focus, as a person at the keyboard would. */
export async function type(text) {
  await run('xdotool', ['type', '--delay', '20', text], { timeout: 30_000 });
}

export async function key(...keys) {
  await run('xdotool', ['key', ...keys], { timeout: 10_000 });
}

/** Visible top-level windows by title: the program's own and any native dialog it opened. */
export async function visibleWindowTitles() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.', 'getwindowname', '%@'], {
    timeout: 10_000,
  }).catch((failure) => ({ stdout: failure.stdout ?? '' }));
  return stdout.split('\n').filter(Boolean);
}

/** The text of the X clipboard, as another program would paste it. */
export async function clipboard() {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-o'], { timeout: 10_000 });
  return stdout;
}

// ---- The tray menu, as a tray host reaches it on the session bus

async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args], { timeout: 10_000 });
  return stdout;
}

export class TrayMenu {
  /** The menu that process `pid` exports (waits for it to appear). */
  static async of(pid) {
    return waitFor(
      async () => {
        const names = await gdbus(
          '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.ListNames',
        );
        for (const [, name] of names.matchAll(/'(:[0-9.]+)'/g)) {
          const owner = await gdbus(
            '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
            '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name,
          ).catch(() => '');
          if (!owner.includes(`uint32 ${pid},`)) continue;
          const { stdout } = await run(
            'gdbus',
            ['introspect', '--session', '--dest', name, '--object-path', '/org/ayatana/NotificationItem', '--recurse'],
            { timeout: 10_000 },
          ).catch(() => ({ stdout: '' }));
          // The set-up step's icon is the one with a menu.
          const menus = [...stdout.matchAll(/node (\/org\/ayatana\/NotificationItem\/\w+\/Menu)/g)].map((m) => m[1]);
          for (const menuPath of menus) {
            const menu = new TrayMenu(name, menuPath);
            if (Object.keys(await menu.entries()).length > 0) return menu;
          }
        }
        return null;
      },
      { what: `the tray menu of process ${pid} on the session bus` },
    );
  }

  constructor(busName, menuPath) {
    this.busName = busName;
    this.menuPath = menuPath;
  }

  /** label -> { id, enabled }, in menu order. */
  async entries() {
    const layout = await gdbus(
      '--dest', this.busName, '--object-path', this.menuPath,
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '["label", "enabled"]',
    );
    const entries = {};
    for (const [, id, properties] of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
      const label = /'label': <'([^']*)'>/.exec(properties);
      if (!label) continue;
      const enabled = /'enabled': <(true|false)>/.exec(properties);
      entries[label[1]] = { id: Number(id), enabled: enabled ? enabled[1] === 'true' : true };
    }
    return entries;
  }

  /** Chooses the entry as a tray host does when the user clicks it. */
  async choose(label) {
    const entry = (await this.entries())[label];
    if (!entry) throw new Error(`the tray menu has no entry "${label}"`);
    await gdbus(
      '--dest', this.busName, '--object-path', this.menuPath,
      '--method', 'com.canonical.dbusmenu.Event', '--', String(entry.id), 'clicked', '<"">', '0',
    );
  }
}

/** The program started directly, without automation, as a desktop starts it. */
export async function startPlain(home) {
  const child = spawn(PROGRAM, [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  return {
    pid: child.pid,
    errors: () => errors,
    async exitCode(timeout = 10_000) {
      if (!(await exited(child, timeout))) throw new Error(`the program did not end within ${timeout} ms`);
      return child.exitCode;
    },
    stop: () => stopChild(child),
  };
}

// ---- A scenario's world

const MONTHS = ['gen', 'feb', 'mar', 'apr', 'mag', 'giu', 'lug', 'ago', 'set', 'ott', 'nov', 'dic'];

/** A date as the Italian file browser writes it: "05 mar 2025" (local time). */
export function italianDate(text) {
  const date = new Date(text);
  return `${String(date.getDate()).padStart(2, '0')} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

/**
 * The drive every scenario starts from. Created in an order unlike the display order, so the
 * listing's sort shows: folders first, then names in the locale's order.
 */
export const SEEDED = {
  top: ['Documenti', 'Foto', 'agenda.md', 'Budget.xlsx', 'note.txt'],
  sizes: { 'agenda.md': '1.13 KB', 'Budget.xlsx': '1.18 MB', 'note.txt': '1023 B', Documenti: '—', Foto: '—' },
  documents: ['Archivio', 'contratto.pdf'],
  used: '1.18 MB di 10 GB',
};

async function seed(service) {
  await service.upload('note.txt', 'n'.repeat(1023));
  await service.upload('Budget.xlsx', 'b'.repeat(1_234_567));
  await service.createFolder('Foto');
  await service.upload('agenda.md', 'a'.repeat(1152));
  const documents = await service.createFolder('Documenti');
  await service.upload('contratto.pdf', 'c'.repeat(1536), documents.uid);
  await service.createFolder('Archivio', documents.uid);
}

/**
 * The stand-in with the seeded drive, a private home and the program on it. `signedIn`: the
 * home's store file already holds a valid sign-in, so the program opens on the file browser.
 * `seed`: fills the drive in place of the drive every scenario starts from. `service`: the
 * stand-in's options (StandIn.start).
 */
export async function openWorld({ signedIn = false, seed: fill = seed, service = {} } = {}) {
  const world = { service: null, home: null, program: null };
  world.close = async () => {
    const steps = [() => world.program?.stop(), () => world.service?.stop(), () => world.home?.remove()];
    for (const step of steps) {
      try {
        await step();
      } catch (failure) {
        console.error('cleanup:', failure);
      }
    }
  };
  try {
    world.service = await StandIn.start(service);
    await fill(world.service);
    world.home = await Home.create();
    if (signedIn) {
      const name = USER.email.slice(0, USER.email.indexOf('@'));
      await world.home.storeSignIn(await world.service.signIn(), { uid: 'u1', email: USER.email, name });
    }
    world.program = await Program.start(world.home);
    world.driver = world.program.driver;
  } catch (failure) {
    await world.close();
    throw failure;
  }
  return world;
}
