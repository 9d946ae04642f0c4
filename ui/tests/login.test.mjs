// The login screen: browser and password sign-in, their arguments, the wait for the browser's
// answer, busy state and error banner.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SERVER, usePages } from './harness.mjs';

const pages = usePages();

const stopped = { value: { state: { state: 'idle' }, running: false } };

async function openLogin(answers = {}) {
  const page = await pages.open({ answers: { drive_status: stopped, ...answers } });
  await page.waitForScreen('login');
  return page;
}

async function fillForm(page, fields) {
  for (const [id, value] of Object.entries(fields)) await page.page.locator(`#${id}`).fill(value);
}

// The calls made after boot's drive_status.
async function signInCalls(page) {
  return (await page.calls()).slice(1).map((call) => [call.command, call.args, call.keys]);
}

const withKeys = (calls) => calls.map(([command, args]) => [command, args, Object.keys(args)]);

async function waitingShown(page) {
  return page.page
    .getByText(
      "En attente d'autorisation dans votre navigateur… Approuvez cet appareil dans l'onglet qui vient de s'ouvrir, puis revenez ici.",
    )
    .isVisible();
}

async function openPasswordForm(page) {
  await page.page.getByText('Connexion par mot de passe (avancé)').click();
}

const browserSignInCases = [
  {
    name: 'blank fields: the default server, no device name key, no folder chosen',
    fields: { 'login-server': '', 'login-device': '   ', 'login-folder': '   ' },
    calls: [['drive_begin_browser_login', { baseUrl: DEFAULT_SERVER }]],
  },
  {
    name: 'padded fields are sent trimmed, the folder chosen first',
    fields: {
      'login-server': 'https://drive.example.org',
      'login-device': '  Poste de Ana  ',
      'login-folder': '  /data/Tirva Drive  ',
    },
    calls: [
      ['drive_choose_root', { path: '/data/Tirva Drive' }],
      [
        'drive_begin_browser_login',
        { baseUrl: 'https://drive.example.org', deviceName: 'Poste de Ana' },
      ],
    ],
  },
];

for (const c of browserSignInCases) {
  test(`browser sign-in, ${c.name}`, async () => {
    const page = await openLogin();
    await fillForm(page, c.fields);
    await page.button('Se connecter via le navigateur').click();
    await page.eventually(() => waitingShown(page), true);
    assert.deepEqual(await signInCalls(page), withKeys(c.calls));
    assert.equal(await page.page.locator('#login-server').isVisible(), false);
    await page.close();
  });
}

const passwordCases = [
  {
    name: 'a blank device name sends "Tirva Desktop"; the password goes as typed',
    fields: {
      'login-device': '  ',
      'login-email': '  ana@example.org ',
      'login-password': '  pass word  ',
    },
    calls: [
      [
        'drive_login',
        {
          baseUrl: DEFAULT_SERVER,
          email: 'ana@example.org',
          password: '  pass word  ',
          deviceName: 'Tirva Desktop',
        },
      ],
    ],
  },
  {
    name: 'a padded folder is chosen trimmed before the sign-in',
    fields: {
      'login-server': 'http://127.0.0.1:8080',
      'login-device': ' Bureau ',
      'login-folder': ' ~/Drive ',
      'login-email': 'ana@example.org',
      'login-password': 'secret',
    },
    calls: [
      ['drive_choose_root', { path: '~/Drive' }],
      [
        'drive_login',
        {
          baseUrl: 'http://127.0.0.1:8080',
          email: 'ana@example.org',
          password: 'secret',
          deviceName: 'Bureau',
        },
      ],
    ],
  },
];

for (const c of passwordCases) {
  test(`password sign-in, ${c.name}`, async () => {
    const page = await openLogin();
    await openPasswordForm(page);
    await fillForm(page, c.fields);
    await page.button('Se connecter par mot de passe').click();
    await page.waitForScreen('status');
    assert.deepEqual(await signInCalls(page), withKeys([...c.calls, ['drive_status', {}]]));
    await page.close();
  });
}

test('the password form is not sent while the e-mail fails the browser check', async () => {
  const page = await openLogin();
  await openPasswordForm(page);
  await fillForm(page, { 'login-email': 'not an address', 'login-password': 'secret' });
  await page.button('Se connecter par mot de passe').click();
  assert.deepEqual(await signInCalls(page), []);
  assert.equal(await page.screen(), 'login');
  await page.close();
});

const refusals = [
  { name: 'no error key', payload: { ok: false }, banner: "L'autorisation a échoué. Réessayez." },
  {
    name: 'a null error',
    payload: { ok: false, error: null },
    banner: "L'autorisation a échoué. Réessayez.",
  },
  {
    name: 'an empty error',
    payload: { ok: false, error: '' },
    banner: "L'autorisation a échoué. Réessayez.",
  },
  {
    name: 'an error text',
    payload: { ok: false, error: 'state mismatch' },
    banner: "Échec de l'autorisation : state mismatch",
  },
];

for (const c of refusals) {
  test(`a refused browser sign-in with ${c.name} shows its banner and the form again`, async () => {
    const page = await openLogin();
    await fillForm(page, { 'login-device': 'Bureau' });
    await page.button('Se connecter via le navigateur').click();
    await page.eventually(() => waitingShown(page), true);
    await page.emit('drive://auth-complete', c.payload);
    assert.deepEqual(await page.bannerTexts(), [c.banner]);
    assert.equal(await page.page.locator('#login-device').inputValue(), 'Bureau');
    assert.equal(await waitingShown(page), false);
    await page.emit('drive://auth-complete', { ok: true });
    assert.equal(await page.screen(), 'login');
    await page.close();
  });
}

test('an approved browser sign-in remembers the address and folder and shows the status', async () => {
  const page = await openLogin();
  await fillForm(page, {
    'login-server': 'https://drive.example.org',
    'login-folder': ' /data/x ',
  });
  await page.button('Se connecter via le navigateur').click();
  await page.eventually(() => waitingShown(page), true);
  await page.emit('drive://auth-complete', { ok: true });
  await page.waitForScreen('status');
  assert.deepEqual(await page.stored(), {
    'zavikDrive.baseUrl': 'https://drive.example.org',
    'zavikDrive.root': '/data/x',
  });
  assert.deepEqual(await page.commands(), [
    'drive_status',
    'drive_choose_root',
    'drive_begin_browser_login',
    'drive_status',
  ]);
  assert.equal(
    await page.page.evaluate(() => window.__fake.listenerCount('drive://auth-complete')),
    0,
  );
  await page.emit('drive://auth-complete', { ok: false });
  assert.deepEqual(await page.bannerTexts(), []);
  await page.close();
});

test('"Annuler" shows the form at once, then cancels; a later answer is ignored', async () => {
  const page = await openLogin({ drive_cancel_browser_login: { hold: true } });
  await page.button('Se connecter via le navigateur').click();
  await page.eventually(() => waitingShown(page), true);
  await page.button('Annuler').click();
  await page.waitUntilHeld('drive_cancel_browser_login');
  assert.equal(await waitingShown(page), false);
  assert.equal(await page.page.locator('#login-server').isVisible(), true);
  await page.release('drive_cancel_browser_login', { error: 'nothing to cancel' });
  await page.emit('drive://auth-complete', { ok: true });
  assert.equal(await page.screen(), 'login');
  assert.deepEqual(await page.bannerTexts(), []);
  assert.deepEqual(await page.commands(), [
    'drive_status',
    'drive_begin_browser_login',
    'drive_cancel_browser_login',
  ]);
  await page.close();
});

test('an answer while no browser sign-in is awaited is ignored', async () => {
  const page = await openLogin();
  await page.emit('drive://auth-complete', { ok: true });
  await page.emit('drive://auth-complete', { ok: false, error: 'late' });
  assert.equal(await page.screen(), 'login');
  assert.deepEqual(await page.bannerTexts(), []);
  await page.close();
});

const failures = [
  {
    name: 'a refused folder stops before the sign-in',
    answers: { drive_choose_root: { error: 'sync root must be an absolute path' } },
    calls: ['drive_choose_root'],
    banner: 'sync root must be an absolute path',
  },
  {
    name: 'a refused browser sign-in start shows its error object message',
    answers: { drive_begin_browser_login: { error: 'base_url must use https', asError: true } },
    calls: ['drive_choose_root', 'drive_begin_browser_login'],
    banner: 'base_url must use https',
  },
];

for (const c of failures) {
  test(`browser sign-in: ${c.name}, and waiting does not start`, async () => {
    const page = await openLogin(c.answers);
    await fillForm(page, { 'login-folder': '/data/x' });
    await page.button('Se connecter via le navigateur').click();
    await page.eventually(() => page.bannerTexts(), [c.banner]);
    assert.deepEqual((await page.commands()).slice(1), c.calls);
    assert.equal(await waitingShown(page), false);
    assert.equal(await page.button('Se connecter via le navigateur').isEnabled(), true);
    await page.close();
  });
}

test('while a sign-in runs both buttons are busy, and drive events reset neither them nor the form', async () => {
  const page = await openLogin({ drive_login: { hold: true } });
  await fillForm(page, { 'login-server': 'https://drive.example.org', 'login-folder': '/data/x' });
  await page.button('Se connecter via le navigateur').click();
  await page.eventually(() => waitingShown(page), true);
  await page.emit('drive://auth-complete', { ok: false, error: 'denied' });
  assert.deepEqual(await page.bannerTexts(), ["Échec de l'autorisation : denied"]);
  await page.stateChanged({ state: 'offline' });
  await page.activity({ relPath: null, detail: 'x' });
  assert.deepEqual(await page.bannerTexts(), ["Échec de l'autorisation : denied"]);

  await openPasswordForm(page);
  await fillForm(page, { 'login-email': 'ana@example.org', 'login-password': 'wrong' });
  await page.button('Se connecter par mot de passe').click();
  await page.waitUntilHeld('drive_login');
  const busyButtons = ['Ouverture du navigateur…', 'Connexion…'];
  const buttonStates = () =>
    page.page
      .locator('.login-screen button')
      .evaluateAll((buttons) => buttons.map((b) => [b.textContent, b.disabled]));
  assert.deepEqual(await buttonStates(), [
    ['Annuler', false],
    ...busyButtons.map((text) => [text, true]),
  ]);
  assert.deepEqual(await page.bannerTexts(), []);
  await page.stateChanged({ state: 'syncing', activeWs: null });
  await page.activity({ relPath: null, detail: 'y' });
  assert.deepEqual(await buttonStates(), [
    ['Annuler', false],
    ...busyButtons.map((text) => [text, true]),
  ]);
  assert.equal(await page.page.locator('#login-server').inputValue(), 'https://drive.example.org');
  assert.equal(await page.page.locator('#login-password').inputValue(), 'wrong');

  await page.release('drive_login', { error: 'authentication error: invalid credentials' });
  await page.eventually(() => page.bannerTexts(), ['authentication error: invalid credentials']);
  assert.deepEqual(await buttonStates(), [
    ['Annuler', false],
    ['Se connecter via le navigateur', false],
    ['Se connecter par mot de passe', false],
  ]);
  assert.equal(await page.screen(), 'login');
  await page.close();
});
