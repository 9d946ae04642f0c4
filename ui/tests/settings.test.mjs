// The settings screen: account card and sign-out, folder change, the start-at-login stub.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePages } from './harness.mjs';

const pages = usePages();
const running = { value: { state: { state: 'idle' }, running: true } };

async function openSettings({ storage = {}, answers = {} } = {}) {
  const page = await pages.open({ storage, answers: { drive_status: running, ...answers } });
  await page.waitForScreen('status');
  await page.button('Paramètres').click();
  await page.waitForScreen('settings');
  return page;
}

const accountText = (page) =>
  page.page.locator('.settings-screen .card').first().locator('p').textContent();
const currentFolder = (page) => page.page.locator('form.card .hint').first().textContent();

test('the settings screen shows every card with its texts; section titles are capitals by style only', async () => {
  const page = await openSettings();
  const titles = page.page.locator('.settings-screen .section-title');
  assert.deepEqual(await titles.allTextContents(), [
    'Compte',
    'Dossier de synchronisation',
    'Démarrage',
  ]);
  assert.deepEqual(await titles.allInnerTexts(), [
    'COMPTE',
    'DOSSIER DE SYNCHRONISATION',
    'DÉMARRAGE',
  ]);
  assert.equal(await accountText(page), 'Non connecté');
  assert.equal(
    await currentFolder(page),
    'Dossier par défaut (~/Tirva Drive) — jamais modifié depuis cette fenêtre.',
  );
  assert.equal(
    await page.page.locator('#settings-folder').getAttribute('placeholder'),
    '~/Tirva Drive',
  );
  assert.deepEqual(await page.page.locator('.settings-screen .hint').allTextContents(), [
    'Dossier par défaut (~/Tirva Drive) — jamais modifié depuis cette fenêtre.',
    "Changer ce dossier ne déplace pas les fichiers déjà synchronisés dans l'ancien emplacement.",
    "Pas encore branché à l'OS — ce réglage est un stub sans effet pour l'instant.",
  ]);
  assert.equal(await page.page.getByLabel('Lancer Tirva Drive au démarrage').isChecked(), false);
  await page.close();
});

test('stored values are shown as text, markup included', async () => {
  const url = 'https://x.example/<img src=x onerror="window.__injected=1">';
  const page = await openSettings({
    storage: { 'zavikDrive.baseUrl': url, 'zavikDrive.root': '<b>/data</b>' },
  });
  assert.equal(await accountText(page), url);
  assert.equal(await currentFolder(page), 'Dossier actuel : <b>/data</b>');
  assert.equal(await page.page.locator('#settings-folder').inputValue(), '<b>/data</b>');
  assert.equal(await page.page.locator('.settings-screen img, .settings-screen b').count(), 0);
  assert.equal(await page.page.evaluate(() => window.__injected), undefined);
  await page.close();
});

test('a blank folder keeps "Changer le dossier" disabled and sends nothing, even on Enter', async () => {
  const page = await openSettings();
  const input = page.page.locator('#settings-folder');
  for (const value of ['', '   ']) {
    await input.fill(value);
    assert.equal(await page.button('Changer le dossier').isDisabled(), true);
    await input.press('Enter');
  }
  await input.fill(' x ');
  assert.equal(await page.button('Changer le dossier').isEnabled(), true);
  assert.deepEqual(await page.commands(), ['drive_status']);
  await page.close();
});

test('a folder change sends the trimmed path, shows and remembers it; signing out stays free meanwhile', async () => {
  const page = await openSettings({
    storage: { 'zavikDrive.baseUrl': 'https://drive.example.org' },
    answers: { drive_choose_root: { hold: true } },
  });
  await page.page.locator('#settings-folder').fill('  /data/Nouveau dossier  ');
  await page.button('Changer le dossier').click();
  await page.waitUntilHeld('drive_choose_root');
  assert.equal(await page.button('Application…').isDisabled(), true);
  assert.equal(await page.button('Se déconnecter').isEnabled(), true);
  await page.stateChanged({ state: 'syncing', activeWs: null });
  assert.equal(await page.button('Application…').isDisabled(), true);
  await page.release('drive_choose_root', { value: null });
  await page.eventually(() => currentFolder(page), 'Dossier actuel : /data/Nouveau dossier');
  await page.expectCalls([
    ['drive_status', {}],
    ['drive_choose_root', { path: '/data/Nouveau dossier' }],
  ]);
  assert.equal(await page.button('Changer le dossier').isEnabled(), true);
  assert.deepEqual(await page.stored(), {
    'zavikDrive.baseUrl': 'https://drive.example.org',
    'zavikDrive.root': '/data/Nouveau dossier',
  });
  assert.equal(await page.screen(), 'settings');
  await page.close();
});

test('a refused folder change shows the error and keeps the folder shown before', async () => {
  const page = await openSettings({
    storage: { 'zavikDrive.root': '/data/old' },
    answers: { drive_choose_root: { error: 'sync root must be an absolute path' } },
  });
  await page.page.locator('#settings-folder').fill('relative');
  await page.button('Changer le dossier').click();
  await page.eventually(() => page.bannerTexts(), ['sync root must be an absolute path']);
  assert.equal(await currentFolder(page), 'Dossier actuel : /data/old');
  assert.deepEqual(await page.stored(), { 'zavikDrive.root': '/data/old' });
  await page.close();
});

test('a refused sign-out shows the error and stays; the address stays remembered', async () => {
  const storage = { 'zavikDrive.baseUrl': 'https://drive.example.org' };
  const page = await openSettings({ storage, answers: { drive_logout: { hold: true } } });
  await page.button('Se déconnecter').click();
  await page.waitUntilHeld('drive_logout');
  assert.equal(await page.button('Déconnexion…').isDisabled(), true);
  await page.release('drive_logout', { error: 'keychain locked' });
  await page.eventually(() => page.bannerTexts(), ['keychain locked']);
  assert.equal(await page.button('Se déconnecter').isEnabled(), true);
  assert.equal(await page.screen(), 'settings');
  assert.deepEqual(await page.stored(), storage);
  await page.close();
});

test('the start-at-login box only ticks itself and starts unticked on each visit', async () => {
  const page = await openSettings();
  const box = page.page.locator('#autostart-stub');
  await box.check();
  assert.equal(await box.isChecked(), true);
  await page.button('Retour').click();
  await page.button('Paramètres').click();
  assert.equal(await page.page.locator('#autostart-stub').isChecked(), false);
  assert.deepEqual(await page.commands(), ['drive_status']);
  assert.deepEqual(await page.stored(), {});
  await page.close();
});
