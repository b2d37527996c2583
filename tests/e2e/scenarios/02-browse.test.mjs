// Browse: a stored sign-in opens the file browser; folders open and the breadcrumb leads back;
// a folder is created through the prompt; favourite, share (clipboard) and trash with its
// confirmation reach the service; sizes and dates are written as the page writes them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  ORIGIN,
  SEEDED,
  byText,
  byTitle,
  click,
  clipboard,
  find,
  italianDate,
  crumbs,
  listedNames,
  listedRows,
  named,
  notice,
  openItem,
  openWorld,
  rowAction,
  rowOf,
  screenshot,
  waitFor,
  waitForListing,
} from '../lib/harness.mjs';

describe('browse', { timeout: 120_000 }, () => {
  let world;
  before(async () => (world = await openWorld({ signedIn: true })));
  after(() => world?.close());

  const serviceItem = async (name) => (await world.service.list()).find((item) => item.name === name);

  it('starts on the file browser with sizes and dates as the page writes them', async () => {
    const { driver, service } = world;
    await waitForListing(driver, SEEDED.top);
    const listed = await service.list();
    for (const row of await listedRows(driver)) {
      const item = listed.find((entry) => entry.name === row.name);
      assert.equal(row.size, SEEDED.sizes[row.name], `size of ${row.name}`);
      assert.equal(row.date, italianDate(item.updatedAt), `date of ${row.name}`);
    }
    // A folder has no download button; a file has one.
    assert.equal((await (await find(driver, rowOf('Foto'))).findElements(byTitle('Scarica'))).length, 0);
    assert.equal((await (await find(driver, rowOf('note.txt'))).findElements(byTitle('Scarica'))).length, 1);
  });

  it('opens folders with a double click and goes back through the breadcrumb', async () => {
    const { driver } = world;
    await openItem(driver, 'Documenti');
    await waitForListing(driver, SEEDED.documents);
    await openItem(driver, 'Archivio');
    await waitFor(async () => (await crumbs(driver)).join('/') === 'I miei file/Documenti/Archivio', {
      what: 'the crumbs down to Archivio',
    });
    await waitFor(async () => (await driver.findElements(byText('div', 'Cartella vuota'))).length === 1, {
      what: 'the empty folder',
    });
    await screenshot(driver, '02-empty-folder');
    await click(driver, byText('button', 'Documenti'), 'the crumb "Documenti"');
    await waitForListing(driver, SEEDED.documents);
    assert.deepEqual(await crumbs(driver), ['I miei file', 'Documenti']);
    await click(driver, byText('button', 'I miei file'), 'the crumb "I miei file"');
    await waitForListing(driver, SEEDED.top);
    assert.deepEqual(await crumbs(driver), ['I miei file']);
  });

  it('creates a folder through the prompt', async () => {
    const { driver } = world;
    await click(driver, byText('button', 'Cartella'), 'the "Cartella" button');
    const prompt = await waitFor(() => driver.switchTo().alert(), { what: 'the prompt' });
    assert.equal(await prompt.getText(), 'Nome cartella');
    await prompt.sendKeys('  Progetti  ');
    await prompt.accept();
    await notice(driver, 'Cartella creata');
    await waitForListing(driver, ['Documenti', 'Foto', 'Progetti', ...SEEDED.top.slice(2)]);
    const created = await serviceItem('Progetti');
    assert.equal(created?.type, 'folder');
    assert.equal(created.parentId, null);
  });

  it('marks a favourite', async () => {
    const { driver } = world;
    await rowAction(driver, 'note.txt', 'Preferiti');
    await find(driver, By.css('[aria-label="Preferito"]'), 'the favourite star');
    assert.equal((await serviceItem('note.txt')).isFavorite, true);
    // The button now takes the mark away.
    await (await find(driver, rowOf('note.txt'))).findElement(By.css('[title="Preferiti"] .lucide-star-off'));
  });

  it('copies a share link to the clipboard', async () => {
    const { driver } = world;
    await rowAction(driver, 'agenda.md', 'Condividi (copia link)');
    await notice(driver, 'Link copiato negli appunti');
    assert.match(await clipboard(), new RegExp(`^${ORIGIN}/s/[0-9a-f]+$`));
    await screenshot(driver, '02-shared');
  });

  it('moves an item to the trash only once confirmed', async () => {
    const { driver } = world;
    await rowAction(driver, 'Budget.xlsx', 'Cestina');
    let question = await waitFor(() => driver.switchTo().alert(), { what: 'the confirmation' });
    assert.equal(await question.getText(), `Spostare "${named('Budget.xlsx')}" nel cestino?`);
    await question.dismiss();
    assert.ok(await serviceItem('Budget.xlsx'), 'a cancelled trash leaves the item on the service');
    assert.ok((await listedNames(driver)).includes('Budget.xlsx'));

    await rowAction(driver, 'Budget.xlsx', 'Cestina');
    question = await waitFor(() => driver.switchTo().alert(), { what: 'the confirmation' });
    await question.accept();
    await notice(driver, 'Spostato nel cestino');
    await waitFor(async () => !(await listedNames(driver)).includes('Budget.xlsx'), { what: 'the row to go' });
    assert.equal(await serviceItem('Budget.xlsx'), undefined);
    await screenshot(driver, '02-trashed');
  });
});
