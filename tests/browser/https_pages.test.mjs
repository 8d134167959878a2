// The pages over the TLS port, in headless Chromium: the status page and the
// browser client, which then speaks the client protocol over wss. The
// server made its own certificate, so the browser is told to take it, and
// the fingerprint the server logged is the one of the certificate it serves.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import tls from 'node:tls';

import { Instance, bobAccount, freePort, launchBrowser, screenshotPath } from './instance.mjs';

let server;
let browser;
let tlsPort;

before(async () => {
  tlsPort = await freePort();
  server = new Instance([`tlsPortNo=${tlsPort}`]);
  fs.writeFileSync(server.file('etc/accounts'), bobAccount);
  await server.start();
  // The TLS port is bound after the plain one (and after a certificate of
  // its own is made, which takes a while on a busy machine): the server
  // says when it is.
  for (let i = 0; i < 300 && !server.output().includes(`TLS port ${tlsPort}`); ++i)
    await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(server.output().includes(`TLS port ${tlsPort}`), server.output());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const secureUrl = (p) => `https://127.0.0.1:${tlsPort}${p}`;

// The certificate the port presents, as "AB:CD:…" of its SHA-256.
function servedFingerprint() {
  return new Promise((resolve, reject) => {
    const s = tls.connect({ host: '127.0.0.1', port: tlsPort, rejectUnauthorized: false }, () => {
      const der = s.getPeerCertificate().raw;
      s.destroy();
      resolve(crypto.createHash('sha256').update(der).digest('hex').toUpperCase().match(/../g).join(':'));
    });
    s.on('error', reject);
  });
}

test('the status page and the browser client work over https', async () => {
  const logged = server.output().match(/fingerprint SHA256:([0-9A-F:]+)/);
  assert.ok(logged, server.output());
  assert.equal(await servedFingerprint(), logged[1]);

  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const response = await page.goto(secureUrl('/status.html'));
    assert.equal(response.status(), 200);
    const writers = await page.$$eval('#writers table tr', (rows) => rows.slice(1).map((r) => r.textContent));
    assert.ok(writers.some((w) => /DVD-RW\/DVD\+RW W1/.test(w)), writers.join('\n'));
    await page.screenshot({ path: screenshotPath('https-status.png'), fullPage: true });

    // The client page logs in through a WebSocket of its own origin, which
    // on an https page can only be wss (the browser blocks a plain ws).
    await page.goto(secureUrl('/client/'));
    await page.fill('#user', 'bob');
    await page.fill('#password', 'secret');
    await page.press('#password', 'Enter');
    await page.locator('#sessions').waitFor({ timeout: 30000 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
