// Writes url_cases.json next to this script: URL parsing and form-encoding results from the
// URL and URLSearchParams built into Node, for the C++ tests to compare against.
// Run with: node libs/common/tests/data/make-url-fixture.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Absolute URLs, parsed without a base.
const absolute = [
  // what this system talks to
  'http://127.0.0.1:8080/api', 'http://127.0.0.1:8080/api/', 'http://localhost:8080/api/v1/files?x=1',
  'https://drive.example.com/', 'https://drive.example.com', 'https://Drive.Example.COM/Files/A%20b',
  'https://drive.example.com:443/api', 'https://drive.example.com:8443/api', 'http://drive.example.com:80/',
  'http://[::1]:0/', 'http://[::1]:8080/api', 'http://[::1]', 'https://[::1]:443/',
  'tirva://drive-auth?code=a&state=b', 'tirva://drive-auth?code=a%20b&state=x+y#frag',
  'tirva://Drive-Auth/Callback?code=A', 'tirva:foo', 'tirva:foo?bar#baz', 'TIRVA:Foo', 'tirva:',
  'tirva://', 'tirva:///x', 'tirva:/x/../y', 'tirva://h:99999/', 'tirva://h:65535/',
  'tirva://h:0/', 'tirva://A%zz/', 'tirva://a_b*~!$&\'()+,;=/', 'tirva://h%41/p', 'tirva://\u00e9/x',
  'tirva://h/\u00e9?\u00e9#\u00e9', 'tirva:a b', 'tirva:a #x', 'tirva:a ?x', 'tirva:\u00e9',
  'tirva://a b/', 'tirva://a<b/', 'tirva://a^b/', 'tirva://a|b/', 'tirva://a@b@c/', 'tirva://[::1]/',
  'tirva://[1:2::3]:8/', 'tirva://[zz]/', 'tirva://h/p\\q', 'tirva://h?\'', 'tirva:\\x',
  'tirva://u:p@h:8/x', 'tirva://:80/', 'tirva://@h/', 'tirva://u@/', 'tirva://h:/', 'tirva://h/./a/../b/%2e%2E/c',
  'mailto:someone@example.com', 'data:text/plain,hi there', 'javascript:alert(1)',
  'urn:ietf:rfc:3986', 'a+b-c.d:x', 'git+ssh://git@host.example/repo.git',
  // credentials
  'http://user:pass@example.com/', 'http://user@example.com/', 'http://:pass@example.com/',
  'http://user:@example.com/', 'http://@example.com/', 'http://u:p@[::1]:81/',
  'http://a b:c d@example.com/', 'http://us@r:p@ss@example.com/', 'http://user:pa:ss@example.com/',
  'http://%75ser:p%41ss@example.com/', 'http://u\u00e9:p\u00e9@example.com/', 'http://u;=[]|^@example.com/',
  'http://@/', 'http://user@/', 'https://user:pass@', 'ftp://anonymous:x@ftp.example.com/pub/',
  // ports
  'http://example.com:0/', 'http://example.com:65535/', 'http://example.com:65536/',
  'http://example.com:00080/', 'http://example.com:000000000000000000000008080/', 'http://example.com:/',
  'http://example.com:8a/', 'http://example.com:-1/', 'http://example.com: 80/', 'http://example.com:99999999999999999/',
  'https://example.com:443/', 'https://example.com:80/', 'ws://example.com:80/', 'wss://example.com:443/chat',
  'ws://example.com:443/', 'ftp://example.com:21/', 'ftp://example.com:22/', 'file://example.com:80/',
  'http://example.com:8080?q', 'http://example.com:8080#f', 'http://example.com:8080\\x',
  // IPv4 forms
  'http://0x7f.1/', 'http://2130706433/', 'http://017700000001/', 'http://0177.0.0.1/',
  'http://0x7f.0x0.0x0.0x1/', 'http://127.1/', 'http://127.0.1/', 'http://1.2.3.4./', 'http://1.2.3.4../',
  'http://256.0.0.1/', 'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.16777215/', 'http://1.16777216/',
  'http://4294967295/', 'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/',
  'http://1.2.3.4.5/', 'http://a.1.2/', 'http://1.2.a/', 'http://0x/', 'http://0x.0x.0/', 'http://09/',
  'http://08.1/', 'http://0xg/', 'http://1..2/', 'http://.1/', 'http://1.2.3.08/', 'http://999999999999999999999/',
  'http://example.1/', 'http://example.0x1/', 'http://1.example/', 'http://0X7F.1/', 'http://%30x7f.1/',
  'http://%31%32%37.0.0.1/', 'tirva://0x7f.1/', 'file://0x7f.1/x', 'http://1.2.3.4:8080/',
  // IPv6 forms
  'http://[::]/', 'http://[0:0:0:0:0:0:0:0]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:2:0:0:0:3]/',
  'http://[1:0:0:0:2:0:0:3]/', 'http://[1:0:2:0:3:0:4:0]/', 'http://[2001:DB8::1]/', 'http://[2001:db8:0:0:1:0:0:1]/',
  'http://[::ffff:192.168.0.1]/', 'http://[::127.0.0.1]/', 'http://[1:2:3:4:5:6:1.2.3.4]/',
  'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::01.2.3.4]/',
  'http://[::256.2.3.4]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1::2::3]/',
  'http://[:1]/', 'http://[1:]/', 'http://[1:2:3:4:5:6:7]/', 'http://[12345::]/', 'http://[g::]/',
  'http://[::1/', 'http://::1]/', 'http://[::1]x/', 'http://[::1]:/', 'http://[0000:0000::00]/',
  'http://[1::]/', 'http://[::1:0:0:0]/', 'http://[::%31]/', 'http://[ ::1]/',
  // hosts
  'http://EXAMPLE.com/', 'http://ex%41mple.com/', 'http://ex%2Fample.com/', 'http://ex%zzample.com/',
  'http://a_b.example/', 'http://a*b.example/', 'http://a b/', 'http://a<b/', 'http://a%00b/',
  'http://a\u0000b/', 'http://a%7Fb/', 'http://a^b/', 'http://a|b/', 'http://./', 'http://../',
  'http://example.com./', 'http:///example.com/', 'http:\\\\example.com\\a\\b', 'http:/example.com/',
  'http:example.com/', 'https:////example.com///', 'http://xn--9ca.com/', 'http:', 'http://',
  'http:///', 'http://?', 'http://#', 'http://a:b@/', 'http://:@example.com', 'http://a@b@c/',
  // paths and dot segments
  'http://example.com/a/b/../c', 'http://example.com/a/./b/', 'http://example.com/a/b/..',
  'http://example.com/a/b/.', 'http://example.com/..', 'http://example.com/../../a', 'http://example.com/%2e',
  'http://example.com/%2E%2e/a', 'http://example.com/a/.%2e/b', 'http://example.com/a/%2e./b',
  'http://example.com/a/..%2f/b', 'http://example.com/a/...', 'http://example.com/a/.hidden',
  'http://example.com/a/b\\..\\c', 'http://example.com//a//b', 'http://example.com/a?b/../c',
  'http://example.com/a#b/../c', 'http://example.com/ a b', 'http://example.com/"<>`{}|^',
  'http://example.com/%zz%2', 'http://example.com/%41%2F', 'http://example.com/\u00e9\u4e2d',
  'http://example.com/\ud83d\ude00', 'http://example.com/a\u0001b\u007f', 'http://example.com/;,=:@!$&\'()*+',
  'http://example.com/?', 'http://example.com/#', 'http://example.com/?#', 'http://example.com',
  // query and fragment encoding
  'http://example.com/?a=b&c=d', 'http://example.com/?q= "#<>\'`{}|^', 'http://example.com/?\u00e9=\u00e9',
  'http://example.com/?%zz%41', 'tirva://h/?q= "<>\'`', 'http://example.com/#f "<>`{}#?',
  'http://example.com/#\u00e9', 'http://example.com/#%zz', 'tirva:x#a b',
  'https://example.com/search?q=a+b&x=%20', 'http://example.com/?a\u0000b',
  // whitespace handling
  '  http://example.com/  ', '\u0000\u001f http://example.com/\u0001', 'ht\ttp://exa\nmple.com/p\ra',
  'http://example.com/a\tb', 'http://example.com/a b ', '\t\n http://example.com/ \n',
  'http://example .com/', ' tirva:foo ', '\u000chttp://example.com/',
  // file URLs
  'file:///home/user/a%20b.txt', 'file:///home/user/a b.txt', 'file://localhost/etc/passwd',
  'file://LOCALHOST/x', 'file://host.example/share/x', 'file:/x', 'file:x', 'file:', 'file://',
  'file:///', 'file:///C:/x', 'file:///C|/x', 'file://C:/x', 'file:/C|/x', 'file:C:/x',
  'file:///C:/../..', 'file:///a/../../b', 'file:\\\\server\\share', 'file:///x?q#f', 'file://[::1]/x',
  'file://user@host/x', 'file://h:1/x', 'FILE:///X', 'file:///home/%2e%2e/x', 'file://%41/x',
  // schemes
  'HTTP://EXAMPLE.COM/', 'HtTpS://example.com/', 'ws://example.com/chat', 'wss://example.com/chat',
  'ftp://example.com/file', '1http://example.com/', 'ht+tp://example.com/', 'ht_tp://example.com/',
  ':foo', '', ' ', '//example.com/', '/path', 'relative', '?q', '#f', 'http//example.com',
  'non-special://host/a/../b', 'non-special:/a/../b', 'non-special:/.//p', 'non-special:/..//p',
  'non-special:/a/..//p', 'non-special://h//p', 'non-special:a/../b',
];

const bases = [
  'http://127.0.0.1:8080/api/v1/files?x=1#top',
  'https://user:pw@drive.example.com/a/b/c?q',
  'file:///home/user/docs/file.txt',
  'file:///C:/dir/file',
  'tirva://drive-auth/cb/x?code=a',
  'tirva:opaque?x',
];

// References resolved against each base.
const relative = [
  '', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x', 'g;x', '.', './', '..',
  '../', '../g', '../..', '../../', '../../g', '../../../../g', '/./g', '/../g', 'g.', '.g', 'g..',
  '..g', './../g', './g/.', 'g/./h', 'g/../h', '%2e%2e/g', '.%2E/g', '\\g', '\\\\host\\g', 'a b?c d#e f',
  '//other.example:81/x', '///triple', 'http:g', 'http:/g', 'https:g', 'file:g', 'tirva:g',
  'C:/x', 'C|', '/C:/y', '//host/C:/z', 'g?a=1&b=2', '?', '#', '\u00e9', '//[::1]:8080/x', '//user@h/',
  'ws://example.com/', ' \t/x\n ',
];

// Where Node 20 departs from the URL standard; url_test.cpp checks the standard's answers.
// Node drops the last empty path segment after "../.." in a non-special URL with a host, and
// resolves a reference with a fragment against an opaque path instead of failing.
const departs = (input, base) =>
  (input === '../..' && base === 'tirva://drive-auth/cb/x?code=a') ||
  (base === 'tirva:opaque?x' && /^[^#]+#/.test(input));

function record(input, base) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return {
      input, base, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
      host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
      hash: u.hash, origin: u.origin,
    };
  } catch {
    return { input, base, failure: true };
  }
}

// Where the URL standard changed after Node 20; url_test.cpp checks these cases against the
// standard's own test data. A '^' in a path is now percent-encoded, and a space right before
// '?' or '#' in an opaque path is now written "%20".
const changedSinceNode20 = (r) =>
  !r.failure && (r.pathname.includes('^') ||
    (r.host === '' && !r.pathname.startsWith('/') && r.pathname.endsWith(' ') &&
      (r.search !== '' || r.hash !== '' || /[?#]/.test(r.href.slice(r.protocol.length)))));

const urls = [
  ...absolute.map((input) => record(input, null)),
  ...bases.flatMap((base) =>
    relative.filter((input) => !departs(input, base)).map((input) => record(input, base))),
].filter((r) => !changedSinceNode20(r));

// Form encoding: the pairs and the serialization URLSearchParams gives them.
const encodePairs = [
  [['a', 'b']], [['a b', 'c d']], [['', '']], [['x', '']], [['', 'y']],
  [['key', 'A-Za-z0-9*-._~!\'()']], [['q', '+&=%#?/ ']], [['u', '\u00e9\u4e2d\ud83d\ude00']],
  [['c', '\u0000\u001f\u007f']], [['code', 'a/b+c=='], ['state', 'xyz 123']],
  [['grant_type', 'authorization_code'], ['redirect_uri', 'tirva://drive-auth'], ['code_verifier', 'abc-DEF_123.~']],
  [['a', '1'], ['a', '2'], ['b', '3']],
];
const encode = encodePairs.map((pairs) => ({ pairs, output: new URLSearchParams(pairs).toString() }));

// Form decoding: the input and the pairs URLSearchParams reads from it.
const decodeInputs = [
  '', 'a=b', 'a=b&c=d', '&&a=b&&', 'a', 'a=', '=b', '=', 'a=b=c', 'a+b=c+d', '%20=%2B', 'a=%zz',
  'a=%4', 'a=%', 'a=%e9', 'a=%C3%A9', 'a=%C3', 'a=%F0%9F%98%80', '%41%42=%61%62', 'a=b;c=d',
  'code=a&state=b', 'code=4%2F0Ab%2Bc&scope=x%20y', 'a=\u00e9&\u00e9=a', 'a=1&a=2',
  'a=b#c', 'a%26b=c%3Dd', 'a=+%2b+',
];
const decode = decodeInputs.map((input) => ({ input, pairs: [...new URLSearchParams(input)] }));

const out = { urls, form: { encode, decode } };
const file = join(dirname(fileURLToPath(import.meta.url)), 'url_cases.json');
writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log(`wrote ${urls.length} URL cases, ${encode.length + decode.length} form cases to ${file}`);
