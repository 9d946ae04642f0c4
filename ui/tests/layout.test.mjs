// The page keeps to one column of the window's width: long unbroken texts (an error message in
// the state badge, a deep folder path) wrap instead of widening the page.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePages } from './harness.mjs';

const pages = usePages();
const WINDOW_WIDTH = 480;
const longWord = (stem) => stem.repeat(12);

// Every scrolling box of the screen shown, and the document, fit the 480 px window.
async function expectNoSidewaysScroll(page, what) {
  const widths = await page.page.evaluate(() => ({
    document: document.documentElement.scrollWidth,
    body: document.body.scrollWidth,
    screen: document.querySelector('#app > .screen').scrollWidth,
  }));
  for (const [box, width] of Object.entries(widths)) {
    assert.ok(width <= 480, `${what}: the ${box} is ${width} px wide in a 480 px window`);
  }
}

test('a long unbroken error in the state badge wraps within the window', async () => {
  const page = await pages.open({
    answers: { drive_status: { value: { state: { state: 'idle' }, running: true } } },
  });
  assert.equal(page.page.viewportSize().width, WINDOW_WIDTH);
  await page.waitForScreen('status');
  const message = longWord('Kx9fQ2vLmZ8pR4tW');
  await page.stateChanged({ state: 'error', message });
  await page.eventually(() => page.page.locator('.badge').textContent(), `Erreur : ${message}`);
  await expectNoSidewaysScroll(page, 'status screen');
  const badge = await page.page.locator('.badge').boundingBox();
  assert.ok(badge.x + badge.width <= WINDOW_WIDTH - 20, 'the badge stays inside the padding');
  await page.close();
});

test('a long unbroken folder path in "Dossier actuel" wraps within the window', async () => {
  const root = `/home/ana/${longWord('TirvaDriveArchives')}`;
  const page = await pages.open({
    storage: { 'zavikDrive.baseUrl': 'https://drive.example', 'zavikDrive.root': root },
    answers: { drive_status: { value: { state: { state: 'idle' }, running: true } } },
  });
  await page.waitForScreen('status');
  await page.button('Paramètres').click();
  await page.waitForScreen('settings');
  assert.equal(
    await page.page.locator('form.card .hint').first().textContent(),
    `Dossier actuel : ${root}`,
  );
  await expectNoSidewaysScroll(page, 'settings screen');
  await page.close();
});
