// Test harness of the pages in ui/: serves them over loopback HTTP as the build embeds them
// (the web workspace's origin token replaced), starts Debian's Chromium through playwright-core,
// and opens the settings page with a fake application bridge installed before the page loads.
// The fake records every command call, answers each command as the test says (a value, an
// error text, or held until the test releases it) and emits events to the page's listeners.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = fileURLToPath(new URL('..', import.meta.url));
// Stands in for the deployment's web workspace origin in the served pages.
export const DEFAULT_SERVER = 'https://app.tirva.test';
const ORIGIN_TOKEN = '__TIRVA_WEB_APP_ORIGIN__';
const SERVED = new Map([
  ['/index.html', 'index.html'],
  ['/drive/index.html', 'drive/index.html'],
  ['/drive/assets/index-BpDyARAZ.css', 'drive/assets/index-BpDyARAZ.css'],
  ['/drive/assets/index-Ck5n5Lp-.js', 'drive/assets/index-Ck5n5Lp-.js'],
]);
const MEDIA_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css',
  '.js': 'text/javascript',
};

// Reads a page asset as the build embeds it, with `origin` in place of the origin token.
export async function assetText(file, origin = DEFAULT_SERVER) {
  const text = await fs.readFile(path.join(UI_DIR, file), 'utf8');
  return text.replaceAll(ORIGIN_TOKEN, origin);
}

// Serves the four assets, and `extra` routes: path -> {body, headers}. `headers` (path ->
// headers) adds response headers to an asset.
export async function startServer({ origin = DEFAULT_SERVER, extra = {}, headers = {} } = {}) {
  const server = http.createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://localhost').pathname;
    if (extra[pathname]) {
      response.writeHead(200, {
        'content-type': 'text/html; charset=utf-8',
        ...extra[pathname].headers,
      });
      response.end(extra[pathname].body);
      return;
    }
    const file = SERVED.get(pathname);
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    const type = MEDIA_TYPES[path.extname(file)];
    response.writeHead(200, { 'content-type': type, ...headers[pathname] });
    response.end(await assetText(file, origin));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts. `answers`: command -> outcome or list of outcomes (one
// per call, the last one repeated); an outcome is {value}, {error} (a rejection with that text,
// or with an Error of that message when `asError` is set) or {hold: true}. Commands without an
// answer resolve to null.
function installFakeBridge({ answers, withBridge, storage, brokenStorage }) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const violations = [];
  if (!location.protocol.startsWith('http')) return;
  document.addEventListener('securitypolicyviolation', (e) =>
    violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  if (brokenStorage) {
    Object.defineProperty(window, 'localStorage', {
      get() {
        throw new DOMException('storage is disabled', 'SecurityError');
      },
    });
  } else if (!sessionStorage.getItem('fake-seeded')) {
    sessionStorage.setItem('fake-seeded', '1');
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }
  const settle = (outcome, resolve, reject) => {
    if (!('error' in outcome)) resolve(outcome.value);
    else reject(outcome.asError ? new Error(outcome.error) : outcome.error);
  };
  const answer = (command) => {
    const planned = answers[command];
    const outcome = Array.isArray(planned)
      ? planned.length > 1
        ? planned.shift()
        : planned[0]
      : planned;
    return new Promise((resolve, reject) => {
      if (outcome === undefined) resolve(null);
      else if (outcome.hold) held.set(command, { resolve, reject });
      else settle(outcome, resolve, reject);
    });
  };
  window.__fake = {
    calls,
    violations,
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
    emit(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
    },
    isHeld: (command) => held.has(command),
    release(command, outcome) {
      const { resolve, reject } = held.get(command);
      held.delete(command);
      settle(outcome, resolve, reject);
    },
  };
  if (!withBridge) return;
  window.__tirvaBridge = {
    invoke(command, args) {
      calls.push({ command, args: structuredClone(args), keys: Object.keys(args) });
      return answer(command);
    },
    async listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
  };
}

// The settings page in a fresh browser context, with what a test needs to drive and read it.
export class SettingsPage {
  static async open(
    browser,
    server,
    {
      answers = {},
      storage = {},
      withBridge = true,
      brokenStorage = false,
      colorScheme = 'light',
      wait = true,
    } = {},
  ) {
    const context = await browser.newContext({
      colorScheme,
      locale: 'fr-FR',
      viewport: { width: 480, height: 640 },
    });
    context.setDefaultTimeout(5000);
    await context.addInitScript(installFakeBridge, { answers, withBridge, storage, brokenStorage });
    const page = await context.newPage();
    const settings = new SettingsPage(context, page);
    await page.goto(`${server.url}/drive/index.html`);
    if (wait) await page.locator('.screen:not(.boot-screen)').waitFor();
    return settings;
  }

  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.errors = [];
    this.warnings = [];
    page.on('pageerror', (error) => this.errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'warning') this.warnings.push(message.text());
    });
  }

  // Closes the context after checking that the page threw nothing and broke no CSP rule.
  async close() {
    const violations = await this.page.evaluate(() => window.__fake.violations);
    await this.context.close();
    assert.deepEqual(this.errors, [], 'page errors');
    assert.deepEqual(violations, [], 'content-security-policy violations');
  }

  calls() {
    return this.page.evaluate(() => window.__fake.calls);
  }

  // Checks the recorded calls, each [command, args], and that each sent exactly the keys of
  // its expected args (a key left out must be absent, not undefined or null).
  async expectCalls(expected) {
    const calls = await this.calls();
    assert.deepEqual(
      calls.map((call) => [call.command, call.args]),
      expected,
    );
    assert.deepEqual(
      calls.map((call) => call.keys),
      expected.map(([, args]) => Object.keys(args)),
    );
  }

  async commands() {
    return (await this.calls()).map((call) => call.command);
  }

  async callsOf(command) {
    return (await this.calls()).filter((call) => call.command === command);
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
  }

  stateChanged(state) {
    return this.emit('drive://event', { type: 'stateChanged', state });
  }

  // Emits an activity event: a synced item unless `fields` say otherwise.
  activity(fields = {}) {
    const event = { type: 'activity', wsId: 'drive', kind: 'synced', relPath: null, detail: '' };
    return this.emit('drive://event', { ...event, ...fields });
  }

  async waitUntilHeld(command) {
    await this.page.waitForFunction((c) => window.__fake.isHeld(c), command);
  }

  release(command, outcome) {
    return this.page.evaluate(([c, o]) => window.__fake.release(c, o), [command, outcome]);
  }

  // The name of the screen shown: 'boot', 'outside-shell', 'login', 'status' or 'settings'.
  async screen() {
    const className = await this.page.locator('#app > .screen').getAttribute('class');
    return className.match(/(\S+)-screen/)[1];
  }

  async waitForScreen(name) {
    await this.page.locator(`#app > .${name}-screen`).waitFor();
  }

  // The texts of the visible banners, in page order.
  bannerTexts() {
    return this.page.locator('.banner:visible').allTextContents();
  }

  button(name) {
    return this.page.getByRole('button', { name, exact: true });
  }

  stored() {
    return this.page.evaluate(() => ({ ...localStorage }));
  }

  // Waits until `read()` gives `expected` (deep equality), failing with the last value.
  async eventually(read, expected, timeout = 3000) {
    const end = Date.now() + timeout;
    for (;;) {
      const actual = await read();
      try {
        assert.deepEqual(actual, expected);
        return;
      } catch (error) {
        if (Date.now() > end) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}

// Starts Chromium and the page server before a test file's tests and stops them after; `open`
// opens the settings page with SettingsPage.open's options.
export function usePages() {
  const pages = {};
  before(async () => {
    pages.browser = await launchChromium();
    pages.server = await startServer();
  });
  after(async () => {
    await pages.browser?.close();
    await pages.server?.close();
  });
  pages.open = (options) => SettingsPage.open(pages.browser, pages.server, options);
  return pages;
}

// Where the test run writes its screenshots for a person to look at.
export async function screenshotDir() {
  const dir = process.env.TIRVA_SCREENSHOT_DIR ?? path.join(os.tmpdir(), 'tirva-page-screenshots');
  await fs.mkdir(dir, { recursive: true });
  return dir;
}
