// The settings page's App: boot sequence, remembered values, drive events, sign-in and
// sign-out as the page state sees them.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SERVER, usePages } from './harness.mjs';

const pages = usePages();

const open = (options) => pages.open(options);
const REMEMBERED = 'https://drive.example.org';
const status = (state, running) => ({ value: { state, running } });
const stopped = status({ state: 'idle' }, false);
const remembered = (extra = {}) => ({ 'zavikDrive.baseUrl': REMEMBERED, ...extra });

async function badgeLabel(page) {
  return page.page.locator('.badge-label').textContent();
}

async function signInWithPassword(page, { email = 'ana@example.org', password = 'secret' } = {}) {
  const form = page.page;
  await form.getByText('Connexion par mot de passe (avancé)').click();
  await form.locator('#login-email').fill(email);
  await form.locator('#login-password').fill(password);
  await page.button('Se connecter par mot de passe').click();
}

test('opened in an ordinary browser the page shows only the outside-shell notice', async () => {
  const page = await open({ withBridge: false });
  assert.equal(await page.screen(), 'outside-shell');
  assert.deepEqual(await page.page.locator('.outside-shell-screen > *').allTextContents(), [
    'Tirva Drive',
    "Cette interface doit être lancée depuis l'application de bureau Tirva Drive — elle ne fonctionne pas dans un navigateur classique.",
  ]);
  assert.deepEqual(await page.page.evaluate(() => window.__fake.listenerCount('drive://event')), 0);
  await page.close();
});

test('first launch asks the engine status once and shows the login form with the defaults', async () => {
  const page = await open({ answers: { drive_status: stopped } });
  await page.expectCalls([['drive_status', {}]]);
  assert.equal(await page.screen(), 'login');
  const platform = await page.page.evaluate(() => navigator.platform);
  assert.notEqual(platform, '');
  const fields = page.page.locator('#login-server, #login-device, #login-folder');
  assert.deepEqual(
    await fields.evaluateAll((inputs) => inputs.map((i) => [i.value, i.placeholder])),
    [
      [DEFAULT_SERVER, DEFAULT_SERVER],
      [`Tirva Desktop (${platform})`, ''],
      ['', '~/Tirva Drive (par défaut)'],
    ],
  );
  assert.deepEqual(await page.bannerTexts(), []);
  assert.deepEqual(await page.stored(), {});
  await page.close();
});

const bootCases = [
  {
    name: 'a remembered address without folder starts the engine without a root key',
    storage: remembered(),
    answers: { drive_status: [stopped, status({ state: 'syncing', activeWs: 'drive' }, true)] },
    calls: [
      ['drive_status', {}],
      ['drive_start', { baseUrl: REMEMBERED }],
      ['drive_status', {}],
    ],
    screen: 'status',
    badge: 'Synchronisation…',
  },
  {
    name: 'a remembered address and folder start the engine there',
    storage: remembered({ 'zavikDrive.root': '/home/ana/Tirva' }),
    answers: { drive_status: [stopped, status({ state: 'idle' }, true)] },
    calls: [
      ['drive_status', {}],
      ['drive_start', { baseUrl: REMEMBERED, root: '/home/ana/Tirva' }],
      ['drive_status', {}],
    ],
    screen: 'status',
    badge: 'À jour',
  },
  {
    name: 'a failing first status still starts the remembered engine',
    storage: remembered(),
    answers: { drive_status: [{ error: 'no state' }, status({ state: 'offline' }, true)] },
    calls: [
      ['drive_status', {}],
      ['drive_start', { baseUrl: REMEMBERED }],
      ['drive_status', {}],
    ],
    screen: 'status',
    badge: 'Hors ligne',
  },
  {
    name: 'a refused start leads to the login screen silently, keeping the address',
    storage: remembered(),
    answers: {
      drive_status: stopped,
      drive_start: { error: 'no token in the keychain — call drive_login first' },
    },
    calls: [
      ['drive_status', {}],
      ['drive_start', { baseUrl: REMEMBERED }],
    ],
    screen: 'login',
    server: REMEMBERED,
  },
  {
    name: 'a failing status after the start leads to the login screen',
    storage: remembered(),
    answers: { drive_status: [stopped, { error: 'gone' }] },
    calls: [
      ['drive_status', {}],
      ['drive_start', { baseUrl: REMEMBERED }],
      ['drive_status', {}],
    ],
    screen: 'login',
    server: REMEMBERED,
  },
  {
    name: 'a running engine is shown, not started again',
    storage: remembered(),
    answers: { drive_status: status({ state: 'paused' }, true) },
    calls: [['drive_status', {}]],
    screen: 'status',
    badge: 'En pause',
  },
  {
    name: 'a running engine that needs a sign-in shows the login screen without notice',
    storage: remembered(),
    answers: { drive_status: status({ state: 'authRequired' }, true) },
    calls: [['drive_status', {}]],
    screen: 'login',
    server: REMEMBERED,
  },
];

for (const c of bootCases) {
  test(`boot: ${c.name}`, async () => {
    const page = await open({ storage: c.storage, answers: c.answers });
    await page.waitForScreen(c.screen);
    await page.expectCalls(c.calls);
    assert.deepEqual(await page.bannerTexts(), []);
    if (c.badge) assert.equal(await badgeLabel(page), c.badge);
    if (c.server) assert.equal(await page.page.locator('#login-server').inputValue(), c.server);
    assert.deepEqual(await page.stored(), c.storage);
    await page.close();
  });
}

test('an expired session on the status screen sends the user to sign in with a notice', async () => {
  const page = await open({ answers: { drive_status: status({ state: 'idle' }, true) } });
  await page.stateChanged({ state: 'authRequired' });
  await page.waitForScreen('login');
  assert.deepEqual(await page.bannerTexts(), ['Votre session a expiré, reconnectez-vous.']);
  await page.close();
});

test('an expired session on the settings screen keeps it; the status screen then shows the badge', async () => {
  const page = await open({ answers: { drive_status: status({ state: 'idle' }, true) } });
  await page.button('Paramètres').click();
  await page.stateChanged({ state: 'authRequired' });
  assert.equal(await page.screen(), 'settings');
  await page.button('Retour').click();
  assert.equal(await page.screen(), 'status');
  assert.equal(await badgeLabel(page), 'Authentification requise');
  await page.stateChanged({ state: 'authRequired' });
  assert.equal(await page.screen(), 'login');
  await page.close();
});

test('twenty-five activities keep the twenty newest, newest first, reusing shown rows', async () => {
  const page = await open({
    answers: { drive_status: status({ state: 'syncing', activeWs: null }, true) },
  });
  const activity = (n) => page.activity({ relPath: `f${n}.txt`, detail: `item ${n}` });
  for (let n = 1; n <= 19; n += 1) await activity(n);
  await page.page
    .locator('.activity-row')
    .first()
    .evaluate((row) => {
      row.dataset.marker = 'kept';
    });
  for (let n = 20; n <= 25; n += 1) await activity(n);
  await page.emit('drive://event', { type: 'workspaceSynced', wsId: 'drive', summary: {} });
  await page.emit('drive://event', { type: 'error', wsId: null, message: 'ignored' });
  const texts = await page.page.locator('.activity-text').allTextContents();
  assert.deepEqual(
    texts,
    Array.from({ length: 20 }, (_, i) => `Synchronisé — item ${25 - i}`),
  );
  assert.equal(
    await page.page.locator('.activity-row[data-marker="kept"] .activity-text').textContent(),
    'Synchronisé — item 19',
  );
  await page.close();
});

test('a password sign-in against a blank server field remembers the default address and the folder', async () => {
  const page = await open({ answers: { drive_status: [stopped, { error: 'engine gone' }] } });
  await page.page.locator('#login-server').fill('');
  await page.page.locator('#login-folder').fill('  /data/Tirva  ');
  await signInWithPassword(page);
  await page.waitForScreen('status');
  assert.deepEqual((await page.commands()).slice(1), [
    'drive_choose_root',
    'drive_login',
    'drive_status',
  ]);
  assert.deepEqual(await page.stored(), {
    'zavikDrive.baseUrl': DEFAULT_SERVER,
    'zavikDrive.root': '/data/Tirva',
  });
  await page.eventually(() => page.warnings, ['drive: failed to refresh status engine gone']);
  assert.equal(await badgeLabel(page), 'À jour');
  await page.close();
});

test('signing out forgets the address, the status and the activity, and keeps the folder', async () => {
  const storage = remembered({ 'zavikDrive.root': '/home/ana/Tirva' });
  const page = await open({
    storage,
    answers: { drive_status: status({ state: 'paused' }, true) },
  });
  await page.activity({ relPath: 'a.txt', detail: 'a' });
  await page.button('Paramètres').click();
  await page.button('Se déconnecter').click();
  await page.waitForScreen('login');
  await page.expectCalls([
    ['drive_status', {}],
    ['drive_logout', {}],
  ]);
  assert.deepEqual(await page.stored(), { 'zavikDrive.root': '/home/ana/Tirva' });
  assert.equal(await page.page.locator('#login-server').inputValue(), DEFAULT_SERVER);
  assert.equal(await page.page.locator('#login-folder').inputValue(), '/home/ana/Tirva');
  assert.deepEqual(await page.bannerTexts(), []);

  await signInWithPassword(page);
  await page.waitForScreen('status');
  assert.equal(await page.page.locator('.activity-row').count(), 0);
  assert.equal(
    await page.page.locator('.activity-empty').textContent(),
    'Aucune activité pour le moment.',
  );
  await page.close();
});

test('a storage that fails on every access reads as nothing remembered, and sign-in still works', async () => {
  const page = await open({ brokenStorage: true, answers: { drive_status: stopped } });
  await page.expectCalls([['drive_status', {}]]);
  assert.equal(await page.page.locator('#login-server').inputValue(), DEFAULT_SERVER);
  await page.page.locator('#login-folder').fill('/data/Tirva');
  await signInWithPassword(page);
  await page.waitForScreen('status');
  assert.deepEqual(await page.commands(), [
    'drive_status',
    'drive_choose_root',
    'drive_login',
    'drive_status',
  ]);
  await page.button('Paramètres').click();
  assert.equal(
    await page.page.locator('.settings-screen .card .mono').textContent(),
    DEFAULT_SERVER,
  );
  await page.close();
});
