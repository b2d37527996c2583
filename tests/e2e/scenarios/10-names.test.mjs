// Names that could mislead, as the web view draws them: a right-to-left override cannot turn an
// extension round, blanks and piled accents cannot hide what they stand for, and a name of
// thousands of characters is cut inside its cell, its extension still in view, with the size,
// date and actions of its row, and the actions above the table, still in view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { listedNames, openItem, openWorld, rowAction, screenshot, screenshotScreen, waitFor } from '../lib/harness.mjs';

const OVERRIDE = 'fattura\u202Efdp.exe';
// The longest a file name can be sent with: its multipart header must fit the stand-in's bound.
const LONG_FILE = `${'relazione-'.repeat(800)}.pdf`;
const LONG_FOLDER = 'archivio-'.repeat(1111);
const BLANKS = `preventivo.pdf${'\u00a0'.repeat(150)}.exe`;
const MARKS = `a${'\u0301'.repeat(127)}.txt`;

async function seedNames(service) {
  await service.upload('breve.txt', 'b');
  await service.upload(OVERRIDE, 'f');
  await service.upload(LONG_FILE, 'r');
  await service.createFolder(LONG_FOLDER);
  await service.upload(BLANKS, 'p');
  await service.upload(MARKS, 'm');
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
    await waitFor(async () => (await listedNames(driver)).length === 6, { what: 'the six names' });
    const rows = await driver.executeScript(`${INSIDE}
      const box = document.querySelector('.table').getBoundingClientRect();
      return Array.from(document.querySelectorAll('.table tbody tr:not([aria-hidden])'), (row) => {
        const name = row.querySelector('.name');
        const start = name.querySelector('.name-start');
        const end = name.querySelector('.name-end');
        return {
          title: name.title,
          cut: start.scrollWidth > start.clientWidth,
          // Drawn whole, inside the name's box.
          end: end && inside(end, name.getBoundingClientRect()) && end.getBoundingClientRect().width > 0 ? end.textContent : null,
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
      rows.map(({ title, cut, end }) => [title, cut, end]),
      [
        [LONG_FOLDER, true, null],
        ['a\u0301\u0301\u0301\u0301\u25cc\u00d7123.txt', false, '.txt'],
        ['breve.txt', false, '.txt'],
        ['fattura[U+202E]fdp.exe', false, '.exe'],
        ['preventivo.pdf[U+00A0]\u00d7150.exe', false, '.exe'],
        [LONG_FILE, true, '.pdf'],
      ],
      'long names cut in the middle, their extension in view, and whole on hover',
    );
    await screenshot(driver, '10-long-names');
  });

  it('draws an override as a mark, so that the extension reads as it is', async () => {
    const { driver } = world;
    const left = await driver.executeScript(`
      const name = Array.from(document.querySelectorAll('.row-name .name')).find((n) => n.textContent.startsWith('fattura'));
      const text = name.querySelector('.name-start').firstChild;
      const leftOf = (part) => {
        const range = document.createRange();
        range.setStart(text, text.data.indexOf(part));
        range.setEnd(text, text.data.indexOf(part) + part.length);
        return range.getBoundingClientRect().left;
      };
      return { fattura: leftOf('fattura'), fdp: leftOf('fdp'), exe: name.querySelector('.name-end').getBoundingClientRect().left };`);
    assert.ok(left.fattura < left.fdp && left.fdp < left.exe, `drawn in the order it is written: ${JSON.stringify(left)}`);
  });

  it('asks about the trash of a long name with its start and its end', async () => {
    const { driver } = world;
    await rowAction(driver, LONG_FILE, 'Cestina');
    const question = await waitFor(() => driver.switchTo().alert(), { what: 'the question' });
    assert.equal(
      await question.getText(),
      `Spostare "\u2068${LONG_FILE.slice(0, 31)}\u2026${LONG_FILE.slice(-16)}\u2069" nel cestino?`,
    );
    await screenshotScreen('10-trash-question');
    await question.dismiss();
  });

  it('cuts a long folder name in the breadcrumb, before the actions', async () => {
    const { driver } = world;
    await openItem(driver, LONG_FOLDER);
    const head = await waitFor(
      () =>
        driver.executeScript(`${INSIDE}
          const crumbs = document.querySelectorAll('.breadcrumb .crumb');
          if (crumbs.length < 2) return null;
          const name = crumbs[1].querySelector('.clip .name-start');
          const content = document.querySelector('.content').getBoundingClientRect();
          return {
            title: name.parentElement.title,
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
