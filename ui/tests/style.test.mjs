// The style sheet in light and dark: the palette and the measurements, read as computed styles
// along a walk through the three screens. The walk also writes screenshots of each screen for a
// person to look at; they are not compared.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { screenshotDir, usePages } from './harness.mjs';

const pages = usePages();

const PALETTES = {
  light: {
    page: '#f6f6f8',
    surface: '#ffffff',
    surface2: '#f0f0f4',
    border: '#e2e2e8',
    text: '#1c1c22',
    muted: '#6b6b76',
    primary: '#5b47e0',
    primaryHover: '#4c3ac2',
    onPrimary: '#ffffff',
    ok: '#1f9d55',
    okBg: '#e8f8ee',
    warn: '#b5790a',
    warnBg: '#fbf1de',
    error: '#c53030',
    errorBg: '#fbeaea',
  },
  dark: {
    page: '#17171c',
    surface: '#202027',
    surface2: '#26262f',
    border: '#34343e',
    text: '#f0f0f4',
    muted: '#a2a2ae',
    primary: '#7c6bf0',
    primaryHover: '#9384f5',
    onPrimary: '#14121f',
    ok: '#4ad07f',
    okBg: '#163325',
    warn: '#e0ac48',
    warnBg: '#3a2f14',
    error: '#f0716e',
    errorBg: '#3a1a1a',
  },
};

// '#5b47e0' -> 'rgb(91, 71, 224)', as computed styles give colours.
function rgb(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

async function styleOf(locator, properties) {
  return locator.first().evaluate((node, names) => {
    const style = getComputedStyle(node);
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
  }, properties);
}

async function expectStyle(locator, expected, what) {
  assert.deepEqual(await styleOf(locator, Object.keys(expected)), expected, what);
}

for (const scheme of ['light', 'dark']) {
  test(`the ${scheme} palette and the measurements on every screen`, async () => {
    const c = Object.fromEntries(
      Object.entries(PALETTES[scheme]).map(([role, hex]) => [role, rgb(hex)]),
    );
    const dir = await screenshotDir();
    const shoot = (name) =>
      page.page.screenshot({ path: path.join(dir, `settings-${name}-${scheme}.png`) });
    const page = await pages.open({
      colorScheme: scheme,
      answers: {
        drive_status: { value: { state: { state: 'idle' }, running: false } },
        drive_sync_now: { error: 'transient error: 503 Service Unavailable' },
      },
    });
    const $ = (selector) => page.page.locator(selector);

    await page.waitForScreen('login');
    await expectStyle(
      $('body'),
      {
        'background-color': c.page,
        color: c.text,
        'font-size': '13.5px',
        'line-height': '19.575px',
      },
      'body',
    );
    await expectStyle(
      $('.screen'),
      { 'padding-top': '20px', 'padding-left': '20px', 'row-gap': '16px', 'overflow-y': 'auto' },
      'screen',
    );
    await expectStyle(
      $('.label'),
      { color: c.muted, 'font-size': '12.5px', 'font-weight': '600' },
      'label',
    );
    await expectStyle($('.hint'), { color: c.muted, 'font-size': '11.5px' }, 'hint');
    await expectStyle(
      $('#login-server'),
      {
        'background-color': c.surface2,
        'border-top-color': c.border,
        'border-top-left-radius': '7px',
      },
      'input',
    );
    await $('#login-server').focus();
    await expectStyle(
      $('#login-server'),
      {
        'outline-color': c.primary,
        'outline-width': '2px',
        'outline-style': 'solid',
        'outline-offset': '1px',
      },
      'focused input',
    );
    const primary = page.button('Se connecter via le navigateur');
    await expectStyle(
      primary,
      {
        'background-color': c.primary,
        color: c.onPrimary,
        'font-weight': '600',
        'padding-top': '8px',
        'padding-left': '14px',
        'border-top-left-radius': '7px',
      },
      'primary button',
    );
    await primary.hover();
    await expectStyle(primary, { 'background-color': c.primaryHover }, 'hovered primary button');
    await shoot('login');

    await page.page.getByText('Connexion par mot de passe (avancé)').click();
    await page.page.locator('#login-email').fill('ana@example.org');
    await page.button('Se connecter par mot de passe').click();
    await page.waitForScreen('status');
    const activity = [
      {
        kind: 'synced',
        relPath: 'Projets/2025/budget-prévisionnel-version-finale-relue.xlsx',
        detail: 'téléchargé',
      },
      { kind: 'synced', relPath: 'Notes/réunion.md', detail: 'envoyé' },
      { kind: 'unlinked', relPath: 'Archives/ancien.pdf', detail: 'mis à la corbeille' },
    ];
    for (const item of activity) await page.activity(item);
    await page.stateChanged({ state: 'syncing', activeWs: 'drive' });
    await shoot('status');
    await page.button('Synchroniser maintenant').click();
    await page.eventually(() => page.bannerTexts(), ['transient error: 503 Service Unavailable']);
    await expectStyle(
      $('.banner-error'),
      {
        color: c.error,
        'background-color': c.errorBg,
        'font-size': '12.5px',
        'border-top-left-radius': '7px',
      },
      'banner',
    );
    await expectStyle($('.badge'), { 'font-size': '12px', 'font-weight': '700' }, 'badge');
    await expectStyle($('.badge-dot'), { width: '7px', height: '7px' }, 'badge dot');
    const tones = [
      [{ state: 'syncing', activeWs: null }, c.ok, c.okBg],
      [{ state: 'offline' }, c.warn, c.warnBg],
      [{ state: 'error', message: 'disk full' }, c.error, c.errorBg],
      [{ state: 'idle' }, c.muted, c.surface2],
    ];
    for (const [state, color, background] of tones) {
      await page.stateChanged(state);
      await expectStyle(
        $('.badge'),
        { color, 'background-color': background },
        `badge of ${state.state}`,
      );
      await expectStyle(
        $('.badge-dot'),
        { 'background-color': color },
        `badge dot of ${state.state}`,
      );
    }
    await expectStyle(
      $('.section-title'),
      {
        color: c.muted,
        'font-size': '12px',
        'font-weight': '700',
        'text-transform': 'uppercase',
        'letter-spacing': '0.36px',
      },
      'section title',
    );
    await expectStyle(
      $('.activity-list'),
      { 'max-height': '260px', 'overflow-y': 'auto' },
      'activity list',
    );
    await expectStyle(
      $('.activity-row'),
      { 'border-bottom-width': '1px', 'border-bottom-color': c.border },
      'activity row',
    );
    await expectStyle(
      $('.activity-time'),
      { 'font-variant-numeric': 'tabular-nums', color: c.muted },
      'activity time',
    );
    await expectStyle(
      $('.activity-path'),
      { 'font-size': '11px', 'text-overflow': 'ellipsis', 'white-space': 'nowrap' },
      'activity path',
    );
    assert.match(
      (await styleOf($('.activity-path'), ['font-family']))['font-family'],
      /monospace$/,
    );

    await page.button('Paramètres').click();
    await expectStyle(
      $('.card'),
      {
        'background-color': c.surface,
        'border-top-color': c.border,
        'border-top-width': '1px',
        'border-top-left-radius': '10px',
        'padding-top': '14px',
      },
      'card',
    );
    await expectStyle(
      page.button('Retour'),
      { 'background-color': c.surface2, color: c.text, 'border-top-color': c.border },
      'secondary button',
    );
    await expectStyle(
      page.button('Changer le dossier'),
      { opacity: '0.55', cursor: 'not-allowed' },
      'disabled button',
    );
    await expectStyle($('#autostart-stub'), { 'accent-color': c.primary }, 'checkbox');
    await shoot('settings');
    await page.close();
  });
}
