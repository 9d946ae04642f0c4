// The two documents: the settings page's head and mount point, and the main window's start page,
// which replaces itself with the web workspace.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { assetText, launchChromium, startServer } from './harness.mjs';

let browser;
let workspace;
const servers = [];
before(async () => {
  browser = await launchChromium();
  workspace = await startServer({
    extra: { '/': { body: '<!doctype html><title>Espace de travail</title>' } },
  });
});
after(async () => {
  await browser?.close();
  for (const server of [workspace, ...servers]) await server?.close();
});

async function serve(options) {
  const server = await startServer({ origin: workspace.url, ...options });
  servers.push(server);
  return server;
}

async function newPage(options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(5000);
  return context.newPage();
}

test('the settings document: French, its viewport, a same-origin-only policy and cross-origin assets', async () => {
  const server = await serve();
  const page = await newPage({ javaScriptEnabled: false });
  await page.goto(`${server.url}/drive/index.html`);
  const head = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    title: document.title,
    viewport: document.querySelector('meta[name="viewport"]').content,
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
    script: [...document.scripts].map((s) => [s.getAttribute('src'), s.type, s.crossOrigin]),
    style: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => [
      l.getAttribute('href'),
      l.crossOrigin,
    ]),
    body: [...document.body.children].map((e) => [e.id, e.childNodes.length]),
  }));
  assert.deepEqual(head, {
    lang: 'fr',
    charset: 'UTF-8',
    title: 'Tirva Drive',
    viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
    policy: "default-src 'self'",
    script: [['/drive/assets/index-Ck5n5Lp-.js', 'module', 'anonymous']],
    style: [['/drive/assets/index-BpDyARAZ.css', 'anonymous']],
    body: [['app', 0]],
  });
  await page.context().close();
});

test('the settings script stops with an error when the document has no #app element', async () => {
  const server = await serve({
    extra: {
      '/bare.html': {
        body: '<!doctype html><script type="module" src="/drive/assets/index-Ck5n5Lp-.js"></script>',
      },
    },
  });
  const page = await newPage();
  const error = page.waitForEvent('pageerror');
  await page.goto(`${server.url}/bare.html`);
  assert.equal((await error).message, '#app root element not found');
  await page.context().close();
});

test('the start page is titled "Tirva", has no language and an empty body', async () => {
  const server = await serve();
  const page = await newPage({ javaScriptEnabled: false });
  await page.goto(`${server.url}/index.html`);
  assert.deepEqual(
    await page.evaluate(() => [
      document.title,
      document.documentElement.hasAttribute('lang'),
      document.body.childElementCount,
      document.body.textContent.trim(),
    ]),
    ['Tirva', false, 0, ''],
  );
  await page.context().close();
});

// The start page's inline script, as a CSP hash source.
async function startPageScriptHash() {
  const text = await assetText('index.html', workspace.url);
  const script = text.match(/<script>([\s\S]*?)<\/script>/)[1];
  return `'sha256-${crypto.createHash('sha256').update(script).digest('base64')}'`;
}

const policies = [
  { name: 'without a policy', policy: null },
  {
    name: 'under a policy that allows only its script hash',
    policy: async () => `default-src 'none'; script-src ${await startPageScriptHash()}`,
  },
];

for (const c of policies) {
  test(`the start page replaces itself with the web workspace ${c.name}`, async () => {
    const headers = c.policy
      ? { '/index.html': { 'content-security-policy': await c.policy() } }
      : {};
    const server = await serve({ headers });
    const page = await newPage();
    await page.goto(`${server.url}/index.html`);
    await page.waitForURL(`${workspace.url}/`);
    assert.equal(await page.title(), 'Espace de travail');
    // The blank page the browser opened with, then the workspace: the start page left no entry.
    assert.equal(await page.evaluate(() => history.length), 2);
    await page.context().close();
  });
}
