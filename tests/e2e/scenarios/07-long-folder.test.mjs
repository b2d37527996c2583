// A long folder: only the rows in view are in the document, in display order under the table's
// head; scrolling brings the others, down to the last row; a favourite marked there shows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  listedNames,
  openItem,
  openWorld,
  rowAction,
  rowOf,
  screenshot,
  waitFor,
  waitForListing,
} from '../lib/harness.mjs';

const FOLDER = 'Archivio lungo';
const COUNT = 3000;
// Display order; uploaded in another order, so the page sorts them, in more than one slice.
const NAMES = Array.from({ length: COUNT }, (_, i) => `scansione-${String(i).padStart(4, '0')}.pdf`);

async function seedLongFolder(service) {
  const { uid } = await service.createFolder(FOLDER);
  const pending = NAMES.map((_, i) => NAMES[(i * 7) % COUNT]);
  const worker = async () => {
    for (let name = pending.pop(); name; name = pending.pop()) await service.upload(name, name, uid);
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

/** Scrolls the content to a share of its height (0 the top, 1 the end), as the scroll bar would. */
const scrollTo = (driver, share) =>
  driver.executeScript(
    `const content = document.querySelector('.content');
     content.scrollTop = (content.scrollHeight - content.clientHeight) * arguments[0];`,
    share,
  );

/** The drawn rows are one run of the display order; its first index. */
function runStart(names) {
  const start = NAMES.indexOf(names[0]);
  assert.deepEqual(names, NAMES.slice(start, start + names.length), 'the drawn rows follow the display order');
  return start;
}

describe('long folder', { timeout: 180_000 }, () => {
  let world;
  before(async () => (world = await openWorld({ signedIn: true, seed: seedLongFolder })));
  after(() => world?.close());

  it('draws the rows in view and the others as they are scrolled to', async () => {
    const { driver } = world;
    await waitForListing(driver, [FOLDER]);
    await openItem(driver, FOLDER);
    await waitFor(async () => (await listedNames(driver))[0] === NAMES[0], { what: 'the first rows' });
    const drawn = await listedNames(driver);
    runStart(drawn);
    assert.ok(drawn.length < 100, `${drawn.length} of ${COUNT} rows in the document`);
    assert.deepEqual(
      await driver.executeScript("return Array.from(document.querySelectorAll('.table th'), (th) => th.textContent);"),
      ['Nome', 'Dimensione', 'Modificato', ''],
    );

    await scrollTo(driver, 0.5);
    const middle = await waitFor(
      async () => {
        const names = await listedNames(driver);
        return runStart(names) > 0 && names;
      },
      { what: 'the rows of the middle' },
    );
    // The row at the centre of the view is drawn, half way down the list.
    const centre = await driver.executeScript(`
      const box = document.querySelector('.content').getBoundingClientRect();
      const row = document.elementFromPoint(box.left + 60, box.top + box.height / 2).closest('tr');
      return row.querySelector('.name').textContent;`);
    assert.ok(middle.includes(centre));
    assert.ok(Math.abs(NAMES.indexOf(centre) - COUNT / 2) < 30, `${centre} at the centre`);
    await screenshot(driver, '07-long-folder-middle');

    await scrollTo(driver, 1);
    await waitFor(async () => (await listedNames(driver)).at(-1) === NAMES.at(-1), { what: 'the last row' });
    runStart(await listedNames(driver));
  });

  it('marks a favourite in the last row', async () => {
    const { driver, service } = world;
    const last = NAMES.at(-1);
    await rowAction(driver, last, 'Preferiti');
    const folder = (await service.list()).find((item) => item.name === FOLDER);
    await waitFor(async () => (await service.list(folder.uid)).find((item) => item.name === last).isFavorite, {
      what: 'the favourite on the service',
    });
    // The folder is listed again; at its end, the last row carries the star.
    await waitFor(
      async () => {
        await scrollTo(driver, 1);
        const rows = await driver.findElements(rowOf(last));
        return rows.length === 1 && (await rows[0].findElements(By.css('[aria-label="Preferito"]'))).length === 1;
      },
      { what: 'the star in the last row' },
    );
  });
});
