// The status screen: state badge, actions with their busy flag and banner, activity rows.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePages } from './harness.mjs';

const pages = usePages();

async function openStatus(answers = {}) {
  const page = await pages.open({
    answers: { drive_status: { value: { state: { state: 'idle' }, running: true } }, ...answers },
  });
  await page.waitForScreen('status');
  return page;
}

const badge = (page) => page.page.locator('.badge').evaluate((b) => [b.textContent, b.className]);

const states = [
  [{ state: 'idle' }, 'À jour', 'muted'],
  [{ state: 'syncing', activeWs: 'drive' }, 'Synchronisation…', 'ok'],
  [{ state: 'paused' }, 'En pause', 'warn'],
  [{ state: 'offline' }, 'Hors ligne', 'warn'],
  [{ state: 'error', message: 'disk full' }, 'Erreur : disk full', 'error'],
  [{ state: 'somethingNew' }, '', 'muted'],
];

test('the badge shows the label and tone of each state', async () => {
  const page = await pages.open({
    answers: { drive_status: { value: null } },
    storage: { 'zavikDrive.baseUrl': 'https://drive.example.org' },
  });
  await page.waitForScreen('status');
  assert.deepEqual(await badge(page), ['À jour', 'badge badge-muted'], 'no status reads as idle');
  // authRequired leads from this screen to the login screen; the next test shows its badge.
  for (const [state, label, tone] of states) {
    await page.stateChanged(state);
    assert.deepEqual(await badge(page), [label, `badge badge-${tone}`], state.state);
  }
  await page.close();
});

test('the authRequired badge shows on the status screen reached from the settings screen', async () => {
  const page = await openStatus();
  await page.button('Paramètres').click();
  await page.stateChanged({ state: 'authRequired' });
  await page.button('Retour').click();
  assert.deepEqual(await badge(page), ['Authentification requise', 'badge badge-error']);
  await page.close();
});

test('"Pause" reads "Pause" until the paused event, then "Reprendre" resumes', async () => {
  const page = await openStatus();
  await page.button('Pause').click();
  await page.eventually(() => page.commands(), ['drive_status', 'drive_pause']);
  assert.equal(await page.button('Pause').isEnabled(), true);
  await page.stateChanged({ state: 'paused' });
  await page.button('Reprendre').click();
  await page.eventually(() => page.commands(), ['drive_status', 'drive_pause', 'drive_resume']);
  assert.equal(await page.button('Reprendre').isVisible(), true);
  await page.stateChanged({ state: 'idle' });
  assert.equal(await page.button('Pause').isVisible(), true);
  await page.close();
});

const actions = [
  [
    'Synchroniser maintenant',
    'drive_sync_now',
    { error: 'engine not running — call drive_login or drive_start first' },
  ],
  [
    'Ouvrir le dossier',
    'drive_open_folder',
    { error: 'No application knows how to open the folder', asError: true },
  ],
];

for (const [label, command, failure] of actions) {
  test(`"${label}" calls ${command} and shows its failure in the banner`, async () => {
    const page = await openStatus({ [command]: failure });
    await page.button(label).click();
    await page.eventually(() => page.bannerTexts(), [failure.error]);
    await page.expectCalls([
      ['drive_status', {}],
      [command, {}],
    ]);
    await page.close();
  });
}

test('while an action runs the three buttons stay busy through drive events, which keep the banner', async () => {
  const page = await openStatus({
    drive_sync_now: [{ error: 'transient error: 503 Service Unavailable' }, { hold: true }],
  });
  const toolbar = () =>
    page.page
      .locator('.toolbar button')
      .evaluateAll((buttons) => buttons.map((b) => [b.textContent, b.disabled]));
  await page.button('Synchroniser maintenant').click();
  await page.eventually(() => page.bannerTexts(), ['transient error: 503 Service Unavailable']);
  await page.stateChanged({ state: 'syncing', activeWs: null });
  await page.activity({ relPath: 'a.txt', detail: 'a' });
  assert.deepEqual(await page.bannerTexts(), ['transient error: 503 Service Unavailable']);

  await page.button('Synchroniser maintenant').click();
  await page.waitUntilHeld('drive_sync_now');
  assert.deepEqual(await page.bannerTexts(), []);
  await page.stateChanged({ state: 'paused' });
  await page.activity({ relPath: 'b.txt', detail: 'b' });
  assert.deepEqual(await toolbar(), [
    ['Synchroniser maintenant', true],
    ['Reprendre', true],
    ['Ouvrir le dossier', true],
  ]);
  assert.equal(await page.button('Paramètres').isEnabled(), true);
  await page.release('drive_sync_now', { value: null });
  await page.eventually(toolbar, [
    ['Synchroniser maintenant', false],
    ['Reprendre', false],
    ['Ouvrir le dossier', false],
  ]);
  await page.close();
});

const rows = [
  {
    name: 'a synced file with its path',
    event: { kind: 'synced', relPath: 'Docs/rapport.pdf', detail: 'téléchargé' },
    shown: ['Synchronisé — téléchargé', 'Docs/rapport.pdf'],
  },
  {
    name: 'no path and no detail',
    event: { kind: 'synced', relPath: null, detail: null },
    shown: ['Synchronisé — ', null],
  },
  {
    name: 'an unlinked item',
    event: { kind: 'unlinked', relPath: 'old.txt', detail: 'x' },
    shown: ['Retiré du dossier local — x', 'old.txt'],
  },
  {
    name: 'a selected workspace',
    event: { kind: 'selected', relPath: null, detail: 'ws' },
    shown: ['Workspace sélectionné — ws', null],
  },
  {
    name: 'a deselected workspace',
    event: { kind: 'deselected', relPath: null, detail: 'ws' },
    shown: ['Workspace désélectionné — ws', null],
  },
  {
    name: 'an unknown kind',
    event: { kind: 'renamed', relPath: null, detail: 'y' },
    shown: [' — y', null],
  },
  {
    name: 'markup in the detail and path, shown as text',
    event: {
      kind: 'synced',
      relPath: '<b>x</b>.txt',
      detail: '<img src=x onerror="window.__injected=1">',
    },
    shown: ['Synchronisé — <img src=x onerror="window.__injected=1">', '<b>x</b>.txt'],
  },
];

test('activity rows show the kind label, the detail, the path and the receipt time', async () => {
  const page = await openStatus();
  for (const { event } of [...rows].reverse()) await page.activity(event);
  const shown = await page.page
    .locator('.activity-row')
    .evaluateAll((items) =>
      items.map((row) => [
        row.querySelector('.activity-text').textContent,
        row.querySelector('.activity-path')?.textContent ?? null,
      ]),
    );
  assert.deepEqual(
    shown,
    rows.map((row) => row.shown),
  );
  const times = await page.page.locator('.activity-time').allTextContents();
  for (const time of times) assert.match(time, /^\d{2}:\d{2}:\d{2}$/);
  assert.equal(await page.page.locator('.activity-list img, .activity-list b').count(), 0);
  assert.equal(await page.page.evaluate(() => window.__injected), undefined);
  await page.close();
});
