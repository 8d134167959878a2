// The status page in headless Chromium: the simulated writers, a job's
// progress, names that clients chose, and /status.json beside it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { Instance, bobAccount, loggedInClient as loggedIn, launchBrowser, screenshotPath } from './instance.mjs';

let server;
let browser;

before(async () => {
  server = new Instance(['maxOpenSessions=4']);
  fs.writeFileSync(server.file('etc/accounts'), bobAccount);
  await server.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const loggedInClient = () => loggedIn(server.port);

// The writers table as the browser shows it: one array of cell texts a row.
async function writerRows(page) {
  return page.$$eval('#writers table tr', (rows) =>
    rows.slice(1).map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())));
}

test('the status page lists the simulated writers and /status.json tells the same', async () => {
  const c = await loggedInClient();
  assert.equal(await c.reply('newSession holiday'), 'OK ');
  const page = await browser.newPage();
  await page.goto(server.url('/status.html'));
  assert.equal(await page.title(), 'Status - DORizuver');
  await page.screenshot({ path: screenshotPath('status.png'), fullPage: true });
  const rows = await writerRows(page);
  const writers = rows.filter((r) => /DVD-RW\/DVD\+RW W[12]\b/.test(r[1]));
  assert.equal(writers.length, 2, JSON.stringify(rows));
  for (const w of writers) {
    assert.equal(w[3], 'free');
    assert.match(w[2], /CD-R/);
  }

  const response = await page.goto(server.url('/status.json'));
  assert.equal(response.headers()['content-type'], 'application/json');
  const json = JSON.parse(await response.text());
  assert.deepEqual(json.writers.map((w) => [String(w.number), w.name, w.media || 'reads only', w.state]),
                   rows.map((r) => [r[0], r[1], r[2], r[3]]));
  assert.equal(json.connections.open, 1);
  assert.deepEqual(json.sessions.names, ['bob-holiday']);
  assert.equal(json.store.sessions, 1);
  c.close();
});

test('a session named like a script shows as text', async () => {
  const c = await loggedInClient();
  assert.equal(await c.reply('newSession %3Cscript%3Ealert(1)%3C%2Fscript%3E'), 'OK ');
  const page = await browser.newPage();
  let dialogs = 0;
  page.on('dialog', async (d) => { dialogs += 1; await d.dismiss(); });
  await page.goto(server.url('/status.html'));
  const projects = await page.$$eval('#projects td', (cells) => cells.map((td) => td.textContent));
  // The store keeps "/" out of directory names.
  assert.ok(projects.includes('<script>alert(1)<_script>'), JSON.stringify(projects));
  // The page's one script is its own updater.
  assert.deepEqual(await page.$$eval('script', (s) => s.map((e) => e.getAttribute('src'))), ['/status.js']);
  assert.equal(dialogs, 0);
  c.close();
});

test('a running job shows its percentage rising between two loads', async (t) => {
  const c = await loggedInClient();
  assert.equal(await c.reply('newSession progress'), 'OK ');
  const size = 6 * 1024 * 1024;
  c.socket.write(`putFile /big.bin ${size} 644 1000000000\n`);
  c.socket.write(Buffer.alloc(size, 0x5a));
  assert.equal((await c.untilFinal(120)).at(-1), 'OK file stored');
  server.drivesim('autoload', '1', 'CD-R', '2');
  server.drivesim('autoload', '2', 'CD-R', '2');
  server.drivesim('timescale', '1');
  assert.equal(await c.reply('setSpeed 2'), 'OK ');
  c.send('burnSession');
  const first = await c.line(120);
  if (first?.startsWith('ERR the burning engine is not built yet')) {
    t.skip('no job can run: the burning engine is not built yet');
    c.close();
    return;
  }
  const page = await browser.newPage();
  const percent = async () => {
    await page.goto(server.url('/status.html'));
    const rows = await writerRows(page);
    const busy = rows.find((r) => r[3].startsWith('writing'));
    return busy ? Number(busy[6].replace(/%.*/s, '').replace(/[^0-9]/g, '')) : null;
  };
  // Two loads of the page while the writer is writing: the second shows
  // more done than the first.
  const deadline = Date.now() + 120000;
  let a = null;
  while (a === null && Date.now() < deadline) {
    a = await percent();
    if (a === null) await new Promise((r) => setTimeout(r, 200));
  }
  assert.notEqual(a, null, 'no writer was writing');
  let b = a;
  while (b !== null && b <= a && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 500));
    b = await percent();
  }
  assert.notEqual(b, null, `the writer stopped writing at ${a}% before the page showed more`);
  assert.ok(b > a, `percentage went from ${a} to ${b}`);
  // With the pace of two reports the row tells the time left.
  const rows = await writerRows(page);
  const busy = rows.find((r) => r[3].startsWith('writing'));
  if (busy) assert.match(busy[6], /\d\d:\d\d:\d\d left/, JSON.stringify(busy));
  await page.screenshot({ path: screenshotPath('status-writing.png'), fullPage: true });
  const json = JSON.parse(await (await page.goto(server.url('/status.json'))).text());
  const writing = json.writers.find((w) => w.state === 'writing');
  assert.ok(writing && writing.percentDone >= b, JSON.stringify(json.writers));
  assert.equal(writing.owner, 'bob@127.0.0.1');
  assert.equal(writing.medium, 'CD-R');
  assert.ok(writing.timeLeft === null || writing.timeLeft >= 0, JSON.stringify(writing));
  assert.deepEqual(json.waitingJobs, []);
  c.send('cancel');
  c.close();
});
