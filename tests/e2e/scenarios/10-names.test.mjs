// Names that could mislead, as the web view draws them: a right-to-left override cannot turn an
// extension round, and a name of thousands of characters is cut inside its cell, with the size,
// date and actions of its row, and the actions above the table, still in view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { listedNames, openItem, openWorld, screenshot, waitFor } from '../lib/harness.mjs';

const OVERRIDE = 'fattura\u202Efdp.exe';
// The longest a file name can be sent with: its multipart header must fit the stand-in's bound.
const LONG_FILE = `${'relazione-'.repeat(800)}.pdf`;
const LONG_FOLDER = 'archivio-'.repeat(1111);

async function seedNames(service) {
  await service.upload('breve.txt', 'b');
  await service.upload(OVERRIDE, 'f');
  await service.upload(LONG_FILE, 'r');
  await service.createFolder(LONG_FOLDER);
}

/** Whether the element lies within the box across, and is drawn at all. */
const INSIDE = `const inside = (element, box) => {
  const rect = element.getBoundingClientRect();
  return rect.width > 0 && rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5;
};`;

describe('names', { timeout: 120_000 }, () => {
  let world;
  before(async () => (world = await openWorld({ signedIn: true, seed: seedNames })));
  after(() => world?.close());

  it('cuts a long name inside its cell; every column of every row stays in the table', async () => {
    const { driver } = world;
    await waitFor(async () => (await listedNames(driver)).length === 4, { what: 'the four names' });
    const rows = await driver.executeScript(`${INSIDE}
      const box = document.querySelector('.table').getBoundingClientRect();
      return Array.from(document.querySelectorAll('.table tbody tr:not([aria-hidden])'), (row) => {
        const name = row.querySelector('.name');
        return {
          title: name.title,
          cut: name.scrollWidth > name.clientWidth,
          icon: row.querySelector('.row-name svg').getBoundingClientRect().width,
          columns: Array.from(row.cells, (cell) => inside(cell, box)),
          buttons: Array.from(row.querySelectorAll('.row-actions button'), (button) => inside(button, box)),
        };
      });`);
    for (const [index, row] of rows.entries()) {
      assert.deepEqual(row.columns, [true, true, true, true], `the columns of row ${index}`);
      assert.ok(row.buttons.length >= 3 && row.buttons.every(Boolean), `the actions of row ${index}`);
      assert.equal(row.icon, 16, `the icon of row ${index}`);
    }
    assert.deepEqual(
      rows.map(({ title, cut }) => [title, cut]),
      [
        [LONG_FOLDER, true],
        ['breve.txt', false],
        ['fattura[U+202E]fdp.exe', false],
        [LONG_FILE, true],
      ],
      'long names cut, and whole on hover',
    );
    await screenshot(driver, '10-long-names');
  });

  it('draws an override as a mark, so that the extension reads as it is', async () => {
    const { driver } = world;
    const left = await driver.executeScript(`
      const name = Array.from(document.querySelectorAll('.row-name .name')).find((n) => n.textContent.startsWith('fattura'));
      const text = name.firstChild;
      const leftOf = (part) => {
        const range = document.createRange();
        range.setStart(text, text.data.indexOf(part));
        range.setEnd(text, text.data.indexOf(part) + part.length);
        return range.getBoundingClientRect().left;
      };
      return { fattura: leftOf('fattura'), fdp: leftOf('fdp'), exe: leftOf('exe') };`);
    assert.ok(left.fattura < left.fdp && left.fdp < left.exe, `drawn in the order it is written: ${JSON.stringify(left)}`);
  });

  it('cuts a long folder name in the breadcrumb, before the actions', async () => {
    const { driver } = world;
    await openItem(driver, LONG_FOLDER);
    const head = await waitFor(
      () =>
        driver.executeScript(`${INSIDE}
          const crumbs = document.querySelectorAll('.breadcrumb .crumb');
          if (crumbs.length < 2) return null;
          const name = crumbs[1].querySelector('.clip');
          const content = document.querySelector('.content').getBoundingClientRect();
          return {
            title: name.title,
            cut: name.scrollWidth > name.clientWidth,
            apart: crumbs[1].getBoundingClientRect().right <= document.querySelector('.actions').getBoundingClientRect().left,
            actions: Array.from(document.querySelectorAll('.actions button'), (button) => inside(button, content)),
            // One line each: as high as one another.
            heights: new Set(Array.from(document.querySelectorAll('.actions button'), (button) => button.offsetHeight)).size,
          };`),
      { what: 'the crumb of the long folder' },
    );
    assert.deepEqual(head, { title: LONG_FOLDER, cut: true, apart: true, actions: [true, true, true], heights: 1 });
    await screenshot(driver, '10-long-crumb');
  });
});
