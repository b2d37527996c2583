// Failures stay readable: a folder whose listing failed says so for as long as it is shown, and
// is the folder a drop goes to; an error notice stays its full time, whatever notice came before
// it or comes after it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  byText,
  click,
  crumbs,
  dragFiles,
  drop,
  listedNames,
  named,
  notice,
  openItem,
  openWorld,
  pageText,
  rowAction,
  screenshot,
  waitFor,
  waitForListing,
} from '../lib/harness.mjs';

const NOTICE_MS = 3500;
const RETRY = 'Clicca "Aggiorna" per riprovare.';

/** The text of the failed view or of the mark over items from before, or null. */
const alertText = (driver) => driver.executeScript(`return document.querySelector('[role=alert]')?.textContent ?? null;`);

const noNotice = (driver) => driver.executeScript(`return document.querySelector('.toast') === null;`);

/**
 * Records, from now on, every change of the notice area with the time it happened (ms, the
 * page's clock): { text, at }, text null when the area was emptied.
 */
async function timeNotices(driver) {
  await driver.executeScript(`
    window.__noticeTimes = [];
    window.__noticeTimer?.disconnect();
    let last = document.querySelector('.toast')?.textContent ?? null;
    window.__noticeTimer = new MutationObserver(() => {
      const text = document.querySelector('.toast')?.textContent ?? null;
      if (text !== last) window.__noticeTimes.push({ text, at: performance.now() });
      last = text;
    });
    window.__noticeTimer.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  return {
    all: () => driver.executeScript('return window.__noticeTimes;'),
    /** How long the first notice matching `pattern` stayed, once it has gone. */
    async shown(pattern) {
      return waitFor(
        async () => {
          const times = await this.all();
          const at = times.findIndex((change) => change.text !== null && pattern.test(change.text));
          return at >= 0 && at + 1 < times.length && { text: times[at].text, ms: times[at + 1].at - times[at].at };
        },
        { what: `the notice ${pattern} to come and go` },
      );
    },
  };
}

describe('a listing that fails', { timeout: 120_000 }, () => {
  let world;
  before(
    async () =>
      (world = await openWorld({
        signedIn: true,
        seed: async (service) => {
          await service.upload('note.txt', 'n');
          // The first listing meets a page of HTML from something between the program and the service.
          await service.failNext('GET', '/api/drive/files', {
            status: 200,
            body: '<!DOCTYPE html><html><body><p>Accedi alla rete</p></body></html>',
            contentType: 'text/html',
          });
        },
      })),
  );
  after(() => world?.close());

  it('says so while its view is shown, never "Cartella vuota", and "Aggiorna" tries again', async () => {
    const { driver } = world;
    const failure = 'Errore caricamento: risposta non in formato JSON';
    await notice(driver, failure);
    const failed = `Cartella non caricata${failure}${RETRY}`;
    assert.equal(await waitFor(() => alertText(driver), { what: 'the failed view' }), failed);
    // Once the notice has gone, the view still says it.
    await waitFor(() => noNotice(driver), { what: 'the notice to go' });
    assert.equal(await alertText(driver), failed);
    assert.ok(!(await pageText(driver)).includes('Cartella vuota'), 'no "Cartella vuota"');
    await screenshot(driver, '11-listing-failed');

    await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
    await waitForListing(driver, ['note.txt']);
    assert.equal(await alertText(driver), null);
  });

  it('opening a folder that fails shows that folder, and a drop goes into it', async () => {
    const { driver, service } = world;
    await service.createFolder('Documenti');
    await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
    await waitForListing(driver, ['Documenti', 'note.txt']);
    await service.failNext('GET', '/api/drive/files', { status: 503, body: '{"error":"Servizio in manutenzione"}' });
    await openItem(driver, 'Documenti');
    await waitFor(async () => (await alertText(driver)) === `Cartella non caricataServizio in manutenzione${RETRY}`, {
      what: 'the failed view of Documenti',
    });
    assert.deepEqual(await crumbs(driver), ['I miei file', 'Documenti']);
    assert.deepEqual(await listedNames(driver), [], "the top's items are not shown as Documenti's");
    await screenshot(driver, '11-folder-failed');

    await dragFiles(driver, [{ name: 'nuovo.txt', content: 'nuovo', type: 'text/plain' }]);
    await drop(driver);
    await notice(driver, `Caricato: ${named('nuovo.txt')}`);
    // The batch's listing is of Documenti, which now answers.
    await waitForListing(driver, ['nuovo.txt']);
    const top = await service.list();
    const documents = top.find((item) => item.name === 'Documenti');
    assert.deepEqual((await service.list(documents.uid)).map((item) => item.name), ['nuovo.txt']);
    assert.deepEqual(top.map((item) => item.name).sort(), ['Documenti', 'note.txt']);
  });
});

describe('error notices', { timeout: 120_000 }, () => {
  let world;
  before(async () => (world = await openWorld({ signedIn: true })));
  after(() => world?.close());

  it("stay their full time: an earlier notice's timer does not end them", async () => {
    const { driver, service } = world;
    await waitForListing(driver);
    const times = await timeNotices(driver);
    // The failure comes a second after the success, well before the success's time is over.
    await service.failNext('PUT', '/api/drive/files/*', {
      status: 503,
      body: '{"error":"Servizio in manutenzione"}',
      delayMs: 1000,
    });
    await click(driver, byText('button', 'Cartella'), 'the "Cartella" button');
    const prompt = await waitFor(() => driver.switchTo().alert(), { what: 'the prompt' });
    await prompt.sendKeys('Nuova');
    await prompt.accept();
    await notice(driver, 'Cartella creata');
    await rowAction(driver, 'note.txt', 'Preferiti');
    const shown = await times.shown(/^Servizio in manutenzione$/);
    assert.ok(shown.ms >= NOTICE_MS - 100, `"Servizio in manutenzione" stayed ${shown.ms} ms`);
  });

  it('a failed upload of a batch is not replaced by the later successes, and counts the files not uploaded', async () => {
    const { driver, service } = world;
    await waitFor(() => noNotice(driver), { what: 'the last notice to go' });
    const times = await timeNotices(driver);
    await service.failNext('POST', '/api/drive/files', { status: 507, body: '{"error":"Spazio esaurito"}' });
    await dragFiles(
      driver,
      ['primo.txt', 'secondo.txt', 'terzo.txt'].map((name) => ({ name, content: name, type: 'text/plain' })),
    );
    await drop(driver);
    const failure = `Upload fallito (${named('primo.txt')}): Spazio esaurito (non caricati: 1 di 3)`;
    const shown = await times.shown(/^Upload fallito/);
    assert.equal(shown.text, failure);
    assert.ok(shown.ms >= NOTICE_MS - 100, `the failure stayed ${shown.ms} ms`);
    assert.deepEqual(
      (await times.all()).map((change) => change.text),
      [failure, null],
      'no success took its place, before or after',
    );
    await waitFor(async () => (await listedNames(driver)).includes('terzo.txt'), { what: 'the later files listed' });
    assert.deepEqual(
      (await service.list()).map((item) => item.name).filter((name) => /^(primo|secondo|terzo)/.test(name)).sort(),
      ['secondo.txt', 'terzo.txt'],
    );
  });
});
