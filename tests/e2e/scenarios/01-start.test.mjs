// Start: the window `main` opens on the sign-in screen; a wrong password shows the service's
// error; the right one opens the file browser on the seeded drive.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  ORIGIN,
  SEEDED,
  TITLE,
  USER,
  byText,
  find,
  openWorld,
  pageText,
  screenshot,
  signIn,
  visibleWindow,
  waitFor,
  waitForListing,
  waitForText,
} from '../lib/harness.mjs';
import { By } from 'selenium-webdriver';

describe('start', { timeout: 120_000 }, () => {
  let world;
  before(async () => (world = await openWorld()));
  after(() => world?.close());

  it('opens the window "Quelto Drive" at 1100×720 on the sign-in screen', async () => {
    const { driver } = world;
    const window = await waitFor(() => visibleWindow(TITLE), { what: `a visible window "${TITLE}"` });
    assert.deepEqual([window.width, window.height], [1100, 720]);
    await waitForText(driver, 'Accedi al tuo Drive');
    const text = await pageText(driver);
    assert.match(text, /Usa le credenziali del tuo account Quelto\./);
    assert.match(text, new RegExp(`Non hai un account\\? Registrati su ${new URL(ORIGIN).host}`));
    const email = await find(driver, By.id('email'));
    assert.equal(await email.getAttribute('placeholder'), `tu@${new URL(ORIGIN).host}`);
    // The e-mail field has the focus, and "Entra" waits for both fields.
    assert.equal(await driver.executeScript('return document.activeElement.id;'), 'email');
    assert.equal(await (await find(driver, byText('button', 'Entra'))).isEnabled(), false);
    await screenshot(driver, '01-sign-in');
  });

  it("shows the service's error for a wrong password and keeps both fields", async () => {
    const { driver } = world;
    await signIn(driver, USER.email, 'sbagliata');
    const error = await find(driver, By.css('.err'), 'the error box');
    assert.equal(await error.getText(), 'Email o password errati');
    assert.equal(await (await find(driver, By.id('email'))).getAttribute('value'), USER.email);
    assert.equal(await (await find(driver, By.id('password'))).getAttribute('value'), 'sbagliata');
    await screenshot(driver, '01-wrong-password');
  });

  it('opens the file browser on the seeded drive with the right password', async () => {
    const { driver, home } = world;
    await signIn(driver);
    await waitForListing(driver, SEEDED.top);
    const topbar = await (await find(driver, By.css('.topbar'))).getText();
    assert.match(topbar, new RegExp(USER.email.replace('.', '\\.')));
    assert.equal(await (await find(driver, By.css('.breadcrumb'))).getText(), 'I miei file');
    await find(driver, By.css('.storage'));
    const storage = await driver.executeScript(
      `return Array.from(document.querySelectorAll('.storage > div'), (line) => line.textContent);`,
    );
    assert.deepEqual(storage, [SEEDED.used, '', '0% usato']);
    // The sign-in is kept for the next start.
    const stored = await home.store();
    assert.equal(typeof stored['auth.token'], 'string');
    assert.equal(stored['auth.user'].email, USER.email);
    await screenshot(driver, '01-file-browser');
  });
});
