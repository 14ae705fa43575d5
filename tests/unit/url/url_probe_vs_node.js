// Differential check: url-probe against Node's WHATWG URL over a fixed list of
// inputs plus a fixed cross product of URL pieces. Inputs where Node's older
// URL Standard differs from the current one ('^' in paths, a space before the
// query of an opaque path) and hosts where Node's IDNA is not UTS #46 (it
// lets an ASCII label that breaks the bidi rule stand beside a right-to-left
// one) are left out of the lists on purpose.
// usage: node url_probe_vs_node.js <url-probe> <cases.json>
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');

const [probe, casesFile] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesFile, 'utf8'));

const schemes = ['http://', 'HTTPS://', 'wss:', 'ftp:/', 'file://', 'sc://', 'sc:', ''];
const authorities = ['', 'u:p@', 'a@b@', ':@', 'h.example', 'H.EXAMPLE:443', 'h.example:8080', '0x7f.1', '[::1]', '[1:0::0:1]',
  'xn--nxasmq6b', 'exa%41mple', 'éxample', 'C:', 'localhost', '1.2.3.4.'];
const tails = ['', '/', '\\a\\..\\b', '/a/./b/../c', '/%2e%2E/x', '?q=1&r', '#f g', '/p?q#f', '//x', '/C|/y', '..', '/é?é#é'];
for (const s of schemes)
  for (const a of authorities)
    for (const t of tails)
      cases.push([s + a + t, null]);
for (const t of tails) {
  cases.push([t, 'https://u:p@b.example:8443/d/e?q#f']);
  cases.push([t, 'file:///C:/dir/f']);
  cases.push([t, 'sc://h/d/e']);
}

const escape = (s) => JSON.stringify(s).replace(/[\u007f-\uffff]/g,
  (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
const input = cases.map(([i, b]) => `{"input": ${escape(i)}, "base": ${b === null ? 'null' : escape(b)}}`).join('\n') + '\n';
const run = spawnSync(probe, [], { input, maxBuffer: 1 << 28 });
if (run.status !== 0) {
  console.error(`url-probe exited with ${run.status}`);
  process.exit(1);
}
const lines = run.stdout.toString().split('\n');
lines.pop();
if (lines.length !== cases.length) {
  console.error(`${cases.length} requests but ${lines.length} answers`);
  process.exit(1);
}

const keys = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];
let differ = 0;
cases.forEach(([i, b], n) => {
  let expected;
  try {
    const url = b === null ? new URL(i) : new URL(i, b);
    expected = Object.fromEntries(keys.map((k) => [k, url[k]]));
  } catch {
    expected = { failure: true };
  }
  const got = lines[n];
  if (JSON.stringify(JSON.parse(got)) !== JSON.stringify(expected)) {
    ++differ;
    console.error(`${JSON.stringify([i, b])}\n  node:      ${JSON.stringify(expected)}\n  url-probe: ${got}`);
  }
});
console.log(`${cases.length} inputs, ${differ} differ`);
process.exit(differ === 0 ? 0 : 1);
