// The configuration pages in headless Chromium: a saved value reaches the
// configuration file and the clients, a wrong password changes nothing, and
// a German browser reads German.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { Instance, Client, launchBrowser, screenshotPath } from './instance.mjs';

let server;
let browser;

before(async () => {
  server = new Instance();
  await server.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function greeting() {
  const c = await Client.connect(server.port);
  const lines = await c.untilFinal();
  c.close();
  return lines;
}

async function submit(page, values, password) {
  await page.goto(server.url('/config/server.html'));
  for (const [name, value] of Object.entries(values))
    await page.fill(`input[name="${name}"][type="text"]`, value);
  await page.fill('input[name="password"]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
}

test('a wrong password changes nothing', async () => {
  const before = fs.readFileSync(server.configFile, 'utf8');
  const page = await browser.newPage();
  await submit(page, { maxMBytesPerSession: '555' }, 'not-the-password');
  assert.match(await page.textContent('.box'), /Invalid password/);
  assert.equal(fs.readFileSync(server.configFile, 'utf8'), before);
  assert.ok((await greeting()).includes('HINT maxMBTransferPerProject 800'));
});

test('a value saved with the password reaches the file and the next greeting', async () => {
  const page = await browser.newPage();
  await page.goto(server.url('/config/server.html'));
  assert.equal(await page.inputValue('input[name="maxMBytesPerSession"]'), '800');
  await page.screenshot({ path: screenshotPath('config.png'), fullPage: true });
  await submit(page, { maxMBytesPerSession: '555' }, server.password);
  assert.match(fs.readFileSync(server.configFile, 'utf8'), /^maxMBytesPerSession=555$/m);
  assert.match(await page.textContent('pre.log'), /POST \/config\/server\.html/);
  let lines = [];
  for (let i = 0; i < 50; i++) {
    lines = await greeting();
    if (lines.includes('HINT maxMBTransferPerProject 555')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(lines.includes('HINT maxMBTransferPerProject 555'), lines.join('\n'));
  await page.goto(server.url('/config/server.html'));
  assert.equal(await page.inputValue('input[name="maxMBytesPerSession"]'), '555');
});

test('a German browser gets the German texts', async () => {
  // What Chromium and Firefox send for a German user (Playwright's own
  // locale option would send "de-DE" alone, which names no catalogue here).
  const context = await browser.newContext({ extraHTTPHeaders: { 'Accept-Language': 'de-DE,de;q=0.9,en;q=0.5' } });
  const page = await context.newPage();
  await page.goto(server.url('/'));
  assert.match(await page.textContent('h1'), /^Willkommen bei DORizuver/);
  await page.goto(server.url('/status.html'));
  assert.equal(await page.title(), 'Status - DORizuver');
  assert.match(await page.textContent('body'), /Letzte Aufträge/);
  await page.goto(server.url('/about.html'));
  assert.match(await page.textContent('body'), /Übersetzung/);
  await page.screenshot({ path: screenshotPath('about-de.png'), fullPage: true });
  await context.close();
});
