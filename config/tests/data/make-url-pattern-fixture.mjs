// Writes url_pattern_cases.json next to this script: whether each URL matches each URL pattern,
// as the npm package urlpattern-polyfill decides, for the C++ matcher's tests to compare with.
// Run once, from a folder outside the repository where the package is installed:
//   npm install urlpattern-polyfill && node path/to/make-url-pattern-fixture.mjs
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Resolved from the working directory, where the package was installed.
const polyfill = createRequire(join(process.cwd(), 'index.js')).resolve('urlpattern-polyfill');
await import(pathToFileURL(polyfill).href);

// The forms the access tables use, and their neighbours.
const patterns = [
  'https://*', 'http://*', '*://*', 'http://localhost:*', 'http://127.0.0.1:*',
  'https://app.example.com/*', 'https://accounts.example.com/*', 'https://app.example.com',
  'https://APP.Example.COM/*', 'https://app.example.com:443/*', 'https://app.example.com:8443/*',
  'https://app.example.com:*/*', 'http://localhost:5173/*', 'https://app.example.com/api/*',
  'https://app.example.com/a/*/b', 'https://*/docs/*', 'https://app.example.com/',
  'https://0x7f.1/*', 'tirva-app://localhost/*', '*://localhost/*',
  '*://localhost:443/*', '*://localhost:80/*', '*://localhost:5173/*', 'http://localhost:443/*',
  'https://localhost:80/*', 'http://localhost:80/*',
];

const urls = [
  'https://example.com/', 'https://example.com', 'https://example.com/a/b?x=1#h',
  'https://example.com:443/', 'https://example.com:8443/', 'https://user:pw@example.com/x',
  'http://example.com/', 'http://192.168.1.10/', 'https://192.168.1.10/', 'http://10.0.0.1:8080/x',
  'http://localhost/', 'http://localhost:5173/', 'http://localhost:5173/api?x=1',
  'http://LOCALHOST:80/', 'http://localhost:8080/#frag', 'https://localhost/',
  'http://127.0.0.1/', 'http://127.0.0.1:9/x', 'http://2130706433/', 'http://0x7f.1/',
  'http://localhost:443/', 'https://localhost:443/', 'https://localhost:80/', 'ws://localhost:80/',
  'http://127.1/', 'http://[::1]/', 'http://[::1]:5173/', 'http://127.0.0.2/',
  'https://app.example.com', 'https://app.example.com/', 'https://app.example.com/a?x#h',
  'https://user:pw@app.example.com/x', 'https://App.Example.com/x', 'https://app.example.com:443/x',
  'https://app.example.com:8443/', 'https://app.example.com./x', 'https://app.example.com.evil.com/',
  'https://evil.com/app.example.com/', 'http://app.example.com/', 'https://app.example.com/api',
  'https://app.example.com/api/', 'https://app.example.com/api/v1/x', 'https://app.example.com/a/x/b',
  'https://app.example.com/a/x/y/b', 'https://app.example.com/a//b', 'https://app.example.com/a/b',
  'https://app.example.com/%2e%2e/x', 'https://app.example.com/a/../api/x',
  'https://accounts.example.com/signin?continue=x', 'https://other.example.org/docs/a',
  'wss://app.example.com/', 'ftp://app.example.com/', 'tirva-app://localhost/index.html',
  'tirva-app://localhost/drive/index.html', 'tirva-app://LOCALHOST/x', 'tirva://drive-auth?code=a',
  'https://[::1]/', 'https://[::1]:8443/', 'HTTPS://APP.EXAMPLE.COM/X', 'https://app.example.com:0443/',
  'https://app.example.com/%61pi/x', 'https://app.example.com\\api', ' https://app.example.com/ ',
  'mailto:someone@example.com', 'file:///etc/passwd', 'not a url', '',
];

function test(pattern, url) {
  try {
    return new URLPattern(pattern).test(url);
  } catch {
    return false;
  }
}

const cases = patterns.flatMap((pattern) => urls.map((url) => ({ pattern, url, matches: test(pattern, url) })));
const file = join(dirname(fileURLToPath(import.meta.url)), 'url_pattern_cases.json');
writeFileSync(file, JSON.stringify({ cases }, null, 1) + '\n');
console.log(`wrote ${cases.length} cases to ${file}`);
