// Upload: "Carica file…" in the tray menu shows the window and opens the file dialog; a file
// chosen in the real dialog is uploaded into the open folder and listed; a file dropped on the
// page is uploaded too.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  SEEDED,
  TITLE,
  TrayMenu,
  closeWindow,
  dragFiles,
  drop,
  key,
  listedNames,
  notice,
  openItem,
  openWorld,
  screenshot,
  screenshotScreen,
  sleep,
  type,
  visibleWindow,
  visibleWindowTitles,
  waitFor,
  waitForListing,
  waitForText,
} from '../lib/harness.mjs';

describe('upload', { timeout: 120_000 }, () => {
  let world;
  let documentsUid;
  before(async () => {
    world = await openWorld({ signedIn: true });
    documentsUid = (await world.service.list()).find((item) => item.name === 'Documenti').uid;
  });
  after(() => world?.close());

  const waitForListed = (name) =>
    waitFor(async () => (await listedNames(world.driver)).includes(name), { what: `"${name}" in the listing` });
  const uploaded = async (name) => (await world.service.list(documentsUid)).find((item) => item.name === name);

  it('"Carica file…" in the tray shows the hidden window and opens the file dialog', async () => {
    const { driver, program } = world;
    await waitForListing(driver);
    await openItem(driver, 'Documenti');
    await waitForListing(driver, SEEDED.documents);
    await closeWindow();

    await (await TrayMenu.of(program.pid)).choose('Carica file…');
    await waitFor(() => visibleWindow(TITLE), { what: 'the window to come back' });
    // The dialog is a second window of the program beside the main one.
    await waitFor(async () => (await visibleWindowTitles()).length === 2, { what: 'the file dialog' });
    await screenshotScreen('03-file-dialog');
  });

  it('uploads the file chosen in the dialog into the open folder and lists it', async () => {
    const { driver, home } = world;
    const file = path.join(home.dir, 'relazione trimestrale.txt');
    await writeFile(file, 'Relazione del trimestre\n');
    // The dialog's location field: typed as a person would, letting its completion catch up.
    await key('ctrl+l');
    await sleep(300);
    await type('/');
    await sleep(300);
    await type(file.slice(1));
    await sleep(300);
    await key('Return');
    await notice(driver, 'Caricato: relazione trimestrale.txt');
    await waitForListed('relazione trimestrale.txt');
    const item = await uploaded('relazione trimestrale.txt');
    assert.equal(await world.service.content(item.uid), 'Relazione del trimestre\n');
    assert.deepEqual(await visibleWindowTitles(), [TITLE]);
    await screenshot(driver, '03-uploaded-from-dialog');
  });

  it('uploads a file dropped on the page into the open folder', async () => {
    const { driver } = world;
    await dragFiles(driver, [{ name: 'appunti.md', content: 'Appunti trascinati', type: 'text/markdown' }]);
    await waitForText(driver, 'Rilascia per caricare in questa cartella');
    await screenshot(driver, '03-drop-overlay');
    await drop(driver);
    await notice(driver, 'Caricato: appunti.md');
    await waitForListed('appunti.md');
    assert.equal((await driver.findElements(By.css('.drop-overlay'))).length, 0);
    const item = await uploaded('appunti.md');
    assert.equal(item.mimeType, 'text/markdown');
    assert.equal(await world.service.content(item.uid), 'Appunti trascinati');
    await screenshot(driver, '03-uploaded-by-drop');
  });
});
