// Failures: the service stopped mid-session gives each screen's error notice, with its reason;
// a sign-in the service no longer knows (an expired token) returns to the sign-in screen, in a
// running session and at the next start, without touching the stored sign-in.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  USER,
  Program,
  StandIn,
  activity,
  byText,
  byTitle,
  click,
  dragFiles,
  drop,
  find,
  listedNames,
  named,
  notice,
  openSyncPanel,
  openWorld,
  rowAction,
  screenshot,
  signIn,
  syncPanel,
  waitFor,
  waitForListing,
  waitForText,
} from '../lib/harness.mjs';

describe('failures', { timeout: 180_000 }, () => {
  let world;
  before(async () => (world = await openWorld()));
  after(() => world?.close());

  const onSignInScreen = () => waitForText(world.driver, 'Accedi al tuo Drive');

  it('shows the error notices of the file browser while the service is down', async () => {
    const { driver } = world;
    await signIn(driver);
    await waitForListing(driver);
    const listed = await listedNames(driver);
    await world.service.stop();

    // Each notice names the reason: here, the shell's own text for the connection refused.
    const REFUSED = 'http fetch_send: .*connect.+';
    const refresh = async () => {
      await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
      await notice(driver, new RegExp(`^Errore caricamento: ${REFUSED}`));
    };
    await refresh();
    assert.deepEqual(await listedNames(driver), listed, 'the last listing stays');
    await screenshot(driver, '06-service-down-listing');

    await click(driver, byText('button', 'Cartella'), 'the "Cartella" button');
    const prompt = await waitFor(() => driver.switchTo().alert(), { what: 'the prompt' });
    await prompt.sendKeys('Nuova');
    await prompt.accept();
    await notice(driver, new RegExp(`^Errore: ${REFUSED}`));

    await dragFiles(driver, [{ name: 'perso.txt', content: 'x', type: 'text/plain' }]);
    await drop(driver);
    await notice(driver, new RegExp(`^Upload fallito \\(${named('perso\\.txt')}\\): ${REFUSED}`));
    // The batch ends with a listing, which fails too.
    await notice(driver, new RegExp(`^Errore caricamento: ${REFUSED}`));

    // The same notice twice in a row reads as one: a listing's notice comes between them.
    for (const action of ['Preferiti', 'Condividi (copia link)', 'Scarica']) {
      await rowAction(driver, 'note.txt', action);
      await notice(driver, new RegExp(`^Errore: ${REFUSED}`));
      await refresh();
    }
  });

  it("lists the engine's failures in the synchronisation panel", async () => {
    const { driver, home } = world;
    await openSyncPanel(driver);
    assert.equal((await syncPanel(driver)).folder, home.syncFolder);
    await click(driver, byText('button', 'Avvia sync'), 'the "Avvia sync" button');
    await waitFor(async () => (await syncPanel(driver)).state.startsWith('Attivo'), { what: 'the engine to run' });
    // Neither the pull passes nor the push of a new local file reach the service.
    await writeFile(path.join(home.syncFolder, 'bloccato.txt'), 'non arriva');
    const failure = await activity(
      driver,
      (row) => row.kind === 'error' && row.message?.includes('bloccato.txt'),
      "the failed push's error in the activity list",
    );
    assert.equal(failure.path, 'errore');
    assert.match((await syncPanel(driver)).state, /^Attivo · \S/);
    await screenshot(driver, '06-service-down-sync');
    await click(driver, byText('button', 'Stop'), 'the "Stop" button');
    await waitFor(async () => (await syncPanel(driver)).state.startsWith('Fermo'), { what: 'the engine to stop' });
    await click(driver, byTitle('Chiudi'), 'the panel\'s close button');
  });

  it('returns to the sign-in screen when the service no longer knows the sign-in', async () => {
    const { driver, home } = world;
    // A new service process has forgotten every token it gave out.
    world.service = await StandIn.start();
    const stored = await home.store();
    await click(driver, byText('button', 'Aggiorna'), 'the "Aggiorna" button');
    await onSignInScreen();
    assert.deepEqual(await home.store(), stored, 'the stored sign-in stays as it was');
  });

  it('shows "Errore di accesso" and why when the sign-in cannot reach the service', async () => {
    const { driver } = world;
    await world.service.stop();
    await signIn(driver);
    const error = await find(driver, By.css('.err'), 'the error box');
    assert.match(await error.getText(), /^Errore di accesso: \S/);
    await screenshot(driver, '06-service-down-sign-in');
  });

  it('starts on the sign-in screen when the stored token has expired', async () => {
    world.service = await StandIn.start();
    await world.program.stop();
    await world.home.storeSignIn('scaduto', { uid: 'u1', email: USER.email, name: 'anna' });
    world.program = await Program.start(world.home);
    world.driver = world.program.driver;
    await onSignInScreen();
    const stored = await world.home.store();
    assert.equal(stored['auth.token'], 'scaduto');
    await screenshot(world.driver, '06-expired-token');
    // Signing in again works.
    await signIn(world.driver);
    await find(world.driver, byText('div', 'Cartella vuota'), 'the (new, empty) drive');
  });
});
