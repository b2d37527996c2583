// Upload: "Carica file…" in the tray menu shows the window and opens the file dialog; a file
// chosen in the real dialog is uploaded into the open folder and listed; a file dropped on the
// page is uploaded too; and a 256 MiB file goes up whole by either road.
import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  SEEDED,
  TITLE,
  TrayMenu,
  byText,
  chooseInFileDialog,
  click,
  closeWindow,
  dragDiskFiles,
  dragFiles,
  drop,
  listedNames,
  named,
  notice,
  openItem,
  openWorld,
  screenshot,
  screenshotScreen,
  visibleWindow,
  visibleWindowTitles,
  waitFor,
  waitForListing,
  waitForText,
  writeLargeFile,
} from '../lib/harness.mjs';

const LARGE_MIB = 256;
// Time for a large file to go up on a machine busy with other work.
const LARGE_WAIT = { timeout: 120_000 };

describe('upload', { timeout: 600_000 }, () => {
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
    await chooseInFileDialog(file);
    await notice(driver, `Caricato: ${named('relazione trimestrale.txt')}`);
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
    await notice(driver, `Caricato: ${named('appunti.md')}`);
    await waitForListed('appunti.md');
    assert.equal((await driver.findElements(By.css('.drop-overlay'))).length, 0);
    const item = await uploaded('appunti.md');
    assert.equal(item.mimeType, 'text/markdown');
    assert.equal(await world.service.content(item.uid), 'Appunti trascinati');
    await screenshot(driver, '03-uploaded-by-drop');
  });

  // The road of a large file: its bytes go from disk to the service without being held in
  // memory on the way, so its size does not matter.
  const uploadsWhole = async (name, digest) => {
    const item = await waitFor(() => uploaded(name), { what: `"${name}" on the service` });
    assert.equal(item.size, String(LARGE_MIB * 1048576));
    assert.deepEqual(await world.service.digest(item.uid), { sha256: digest, size: LARGE_MIB * 1048576 });
  };

  it(`uploads a ${LARGE_MIB} MiB file chosen in the dialog`, async () => {
    const { driver, home } = world;
    const file = path.join(home.dir, 'grande dal dialogo.bin');
    const digest = await writeLargeFile(file, LARGE_MIB);
    await click(driver, byText('button', 'Carica file'), 'the "Carica file" button');
    await waitFor(async () => (await visibleWindowTitles()).length === 2, { what: 'the file dialog' });
    await chooseInFileDialog(file);
    await notice(driver, `Caricato: ${named('grande dal dialogo.bin')}`, LARGE_WAIT);
    await uploadsWhole('grande dal dialogo.bin', digest);
    await rm(file);
  });

  it(`uploads a ${LARGE_MIB} MiB file dropped on the page`, async () => {
    const { driver, home } = world;
    const file = path.join(home.dir, 'grande trascinato.bin');
    const digest = await writeLargeFile(file, LARGE_MIB);
    await dragDiskFiles(driver, [file]);
    await waitForText(driver, 'Rilascia per caricare in questa cartella');
    await drop(driver);
    await notice(driver, `Caricato: ${named('grande trascinato.bin')}`, LARGE_WAIT);
    await uploadsWhole('grande trascinato.bin', digest);
    await rm(file);
  });
});
