// The pages as an administrator lives with them, in headless Chromium: the
// status page keeps itself current from /status.json and fits a phone, every
// page is a standards-mode document in its language with a label for every
// control, the error page and the help pages, German for de-DE, and the
// settings of General, Programs and Directories saved from the editor.
// Screenshots at desktop and phone size go to build/screenshots/.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { Instance, bobAccount, loggedInClient as loggedIn, launchBrowser, screenshotPath } from './instance.mjs';

const phone = { width: 390, height: 844 };
const desktop = { width: 1280, height: 900 };
let server;
let browser;

before(async () => {
  server = new Instance();
  fs.writeFileSync(server.file('etc/accounts'), bobAccount);
  await server.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const loggedInClient = () => loggedIn(server.port);

async function pageAt(size, headers) {
  const context = await browser.newContext({ viewport: size, extraHTTPHeaders: headers });
  return context.newPage();
}

async function shoot(page, name) {
  await page.screenshot({ path: screenshotPath(name), fullPage: true });
}

// Nothing sticks out to the right of the viewport (a table in a scroll box,
// the writers' speed matrix, scrolls inside it).
async function widestRight(page) {
  return page.evaluate(() => Math.max(document.documentElement.scrollWidth,
    ...[...document.querySelectorAll('td, th, progress')].filter((e) => !e.closest('.scroll'))
      .map((e) => e.getBoundingClientRect().right),
    ...[...document.querySelectorAll('.scroll')].map((e) => e.getBoundingClientRect().right)));
}

async function until(what, seconds, check) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('the status page follows a burn from /status.json without reloading', async () => {
  const c = await loggedInClient();
  assert.equal(await c.reply('newSession live'), 'OK ');
  const size = 6 * 1024 * 1024;
  c.socket.write(`putFile /big.bin ${size} 644 1000000000\n`);
  c.socket.write(Buffer.alloc(size, 0x5a));
  assert.equal((await c.untilFinal(120)).at(-1), 'OK file stored');

  const page = await pageAt(desktop);
  await page.goto(server.url('/status.html?interval=1'));
  await shoot(page, 'status-idle-desktop.png');
  const mobile = await pageAt(phone);
  await mobile.goto(server.url('/status.html?interval=1'));
  await shoot(mobile, 'status-idle-phone.png');
  // A page that is reloaded loses this mark.
  await page.evaluate(() => { window.stillTheSamePage = true; });

  server.drivesim('autoload', '1', 'CD-R', '2');
  server.drivesim('autoload', '2', 'CD-R', '2');
  // The job fails part way, so that it lands in the history as a failure.
  server.drivesim('fault', '1', 'writeerror', '5');
  server.drivesim('fault', '2', 'writeerror', '5');
  server.drivesim('timescale', '1');
  assert.equal(await c.reply('setSpeed 2'), 'OK ');
  c.send('burnSession');
  const row = await until('a writer shown writing', 120, async () => {
    const rows = await page.$$eval('#writers tr[data-writer]', (rs) => rs.map((r) => ({
      state: r.querySelector('.state').textContent, owner: r.querySelector('.owner').textContent,
      queued: r.querySelector('.queued').textContent, bar: r.querySelector('progress')?.value ?? null,
      left: r.querySelector('.left')?.textContent ?? '' })));
    return rows.find((r) => r.state.startsWith('writing') && r.bar > 0);
  });
  assert.equal(row.owner, 'bob@127.0.0.1');
  assert.match(row.queued, /^\d+$/);
  assert.ok(await page.evaluate(() => window.stillTheSamePage), 'the page was reloaded');
  assert.ok(Number(await page.getAttribute('#live', 'data-updates')) > 0);
  await until('a time left', 60, async () => /\d\d:\d\d:\d\d/.test(
    (await page.$$eval('#writers .left', (e) => e.map((x) => x.textContent))).join(' ')));
  await shoot(page, 'status-burning-desktop.png');
  await mobile.waitForSelector('#writers progress', { timeout: 30000 });
  assert.ok(await widestRight(mobile) <= phone.width, 'the burning status page is wider than a phone');
  await shoot(mobile, 'status-burning-phone.png');

  // The write error ends the job (the rest at full speed): it lands in the
  // history as a failure, highlighted, and the page shows it by itself.
  server.drivesim('timescale', '0');
  const reply = (await c.untilFinal(120)).at(-1);
  assert.match(reply, /^ERR /);
  c.close();
  const failed = await until('the cancelled job in the history', 60,
    async () => page.$$eval('#history tr.failed td.result', (cells) => cells.map((td) => td.textContent)).then(
      (texts) => texts.length ? texts : null));
  assert.ok(failed[0].length > 0);
  assert.ok(await page.evaluate(() => window.stillTheSamePage), 'the page was reloaded');
  const colour = await page.$eval('#history tr.failed td', (td) => getComputedStyle(td).backgroundColor);
  assert.notEqual(colour, 'rgb(255, 255, 255)');
  // Without scripts the refresh is the page's own.
  const noscript = await browser.newContext({ javaScriptEnabled: false });
  const plain = await noscript.newPage();
  await plain.goto(server.url('/status.html?interval=30'));
  assert.equal(await plain.$$eval('meta[http-equiv="Refresh"]', (m) => m.length), 1);
  await noscript.close();
});

test('the status page and the pages of the operator fit a phone', async () => {
  const page = await pageAt(phone);
  for (const p of ['/status.html', '/', '/config/', '/config/server.html', '/config/general.html',
                   '/config/tools.html', '/config/directories.html', '/config/writers.html', '/client.html']) {
    await page.goto(server.url(p));
    assert.ok(await widestRight(page) <= phone.width, `${p} is wider than a phone`);
  }
  await page.goto(server.url('/status.html'));
  // On a phone each cell of the jobs names its column.
  const labels = await page.$$eval('#history td[data-label]', (cells) => cells.map((td) => getComputedStyle(td, '::before').content));
  assert.ok(labels.length >= 6, 'no job in the history');
  for (const label of labels)
    assert.match(label, /^".+: "$/);
  await shoot(page, 'status-history-phone.png');
});

test('every page is a standards-mode document in its language, a missing one a styled 404', async () => {
  const pages = ['/', '/status.html', '/about.html', '/client.html', '/support.html', '/config.html', '/config/',
                 '/config/general.html', '/config/server.html', '/config/writers.html', '/config/tools.html',
                 '/config/directories.html', '/config/password.html', '/config/support.html', '/no/such/page.html'];
  for (const [headers, lang] of [[{}, 'en'], [{ 'Accept-Language': 'de-DE' }, 'de']]) {
    const page = await pageAt(desktop, headers);
    for (const p of pages) {
      const response = await page.goto(server.url(p));
      assert.equal(await page.evaluate(() => document.compatMode), 'CSS1Compat', p);
      assert.equal(await page.getAttribute('html', 'lang'), lang, p);
      assert.equal(response.status(), p.startsWith('/no/') ? 404 : 200, p);
    }
    await page.context().close();
  }
  const page = await pageAt(desktop);
  const response = await page.goto(server.url('/no/such/page.html'));
  assert.equal(response.status(), 404);
  assert.equal(await page.textContent('h1'), 'Page not found');
  assert.match(await page.textContent('.notFound'), /\/no\/such\/page\.html/);
  assert.ok(await page.$('.top .nav a[href="/client.html"]'), 'the 404 page has the site header');
  await shoot(page, '404-desktop.png');
  const mobile = await pageAt(phone);
  await mobile.goto(server.url('/no/such/page.html'));
  await shoot(mobile, '404-phone.png');
});

test('every control of the configuration pages has a label', async () => {
  const page = await pageAt(desktop);
  for (const p of ['/config/server.html', '/config/general.html', '/config/writers.html', '/config/tools.html',
                   '/config/directories.html', '/config/password.html', '/config/support.html']) {
    await page.goto(server.url(p));
    const unlabelled = await page.$$eval('input, select, textarea', (controls) => controls
      .filter((e) => e.type !== 'hidden' && e.type !== 'submit')
      .filter((e) => e.labels.length === 0 && !e.getAttribute('aria-label'))
      .map((e) => e.name));
    assert.deepEqual(unlabelled, [], p);
  }
  await page.goto(server.url('/config/writers.html'));
  const selects = await page.$$eval('select', (s) => s.map((e) => e.getAttribute('aria-label')));
  assert.ok(selects.length >= 16 && selects.every((l) => /^\d+ SIMUL .+: (CD|DVD)/.test(l)), JSON.stringify(selects));
  for (const [p, name] of [['/config/general.html', 'config-general'], ['/config/tools.html', 'config-tools'],
                           ['/config/directories.html', 'config-directories'], ['/config/writers.html', 'config-writers'],
                           ['/config/server.html', 'config-server']]) {
    await page.goto(server.url(p));
    await shoot(page, `${name}-desktop.png`);
  }
  const mobile = await pageAt(phone);
  for (const [p, name] of [['/config/general.html', 'config-general'], ['/config/tools.html', 'config-tools'],
                           ['/config/writers.html', 'config-writers']]) {
    await mobile.goto(server.url(p));
    await shoot(mobile, `${name}-phone.png`);
  }
});

test('the client program link, and the support page reached by a GET', async () => {
  const page = await pageAt(desktop);
  await page.goto(server.url('/'));
  await Promise.all([page.waitForNavigation(), page.click('.main a:has-text("Client program")')]);
  assert.equal(new URL(page.url()).pathname, '/client.html');
  assert.match(await page.textContent('body'), /orvanta burn/);
  await page.goto(server.url('/support.html'));
  assert.doesNotMatch(await page.textContent('body'), /password was not accepted/);
  assert.ok(await page.$('a[href="/config/support.html"]'));
});

test('German for de-DE, the help pages included, without the old slips', async () => {
  const page = await pageAt(desktop, { 'Accept-Language': 'de-DE' });
  const titles = { '/config/general.html': 'Allgemein', '/config/tools.html': 'Programme',
                   '/config/directories.html': 'Verzeichnisse', '/config.html': 'Konfigurationsdatei',
                   '/client.html': 'Client-Programm', '/no/such.html': 'Seite nicht gefunden' };
  for (const [p, title] of Object.entries(titles)) {
    await page.goto(server.url(p));
    assert.equal(await page.textContent('h1'), title, p);
  }
  await page.goto(server.url('/config/general.html'));
  assert.match(await page.textContent('body'), /Kein Laufwerk gefunden\?/);
  await page.goto(server.url('/config/tools.html'));
  assert.match(await page.textContent('body'), /erzeugt die Abbilder/);
  await page.goto(server.url('/status.html'));
  const body = await page.textContent('body');
  assert.doesNotMatch(body, /\b1 Projekte\b/);
  assert.doesNotMatch(body, /schreiben \(cdrecord\)/);
  assert.match(body, /Wartende Aufträge/);
  assert.equal(await page.textContent('#waitingJobs table td'), 'keine');
  await shoot(page, 'config-general-de.png');
});

async function save(page, path, fill) {
  await page.goto(server.url(path));
  await fill(page);
  await page.fill('input[name="password"]', server.password);
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
}

test('General, Programs and Directories are saved from the editor, checked as the other pages', async () => {
  const page = await pageAt(desktop);
  await save(page, '/config/general.html', async (p) => {
    assert.equal(await p.isChecked('#verify'), true);
    await p.uncheck('#verify');
  });
  fs.symlinkSync('/usr/bin/sox', server.file('sox'));
  await save(page, '/config/tools.html', (p) => p.fill('#soxPath', server.file('sox')));
  await save(page, '/config/directories.html', (p) => p.fill('#exportDir', server.file('export/')));
  const file = fs.readFileSync(server.configFile, 'utf8');
  assert.match(file, /^verify=off$/m);
  assert.ok(file.split('\n').includes(`soxPath=${server.file('sox')}`), file);
  assert.ok(file.split('\n').includes(`exportDir=${server.file('export/')}`), file);
  // The reload takes the new value (no client is connected).
  await until('the reload', 20, async () => {
    await page.goto(server.url('/config/general.html'));
    return !(await page.isChecked('#verify'));
  });
  // A value out of its range is refused on the page, the file unchanged.
  const before = fs.readFileSync(server.configFile, 'utf8');
  await save(page, '/config/server.html', (p) => p.fill('#portNo', '70000'));
  assert.match(await page.textContent('.saveError'), /not saved: portNo must be between 1 and 65535/);
  assert.equal(fs.readFileSync(server.configFile, 'utf8'), before);
});

test('a configuration problem links to its help page by name', async () => {
  const broken = new Instance(['MP3decoding=on', 'mpg123Path=/nonexistent/mpg123']);
  await broken.start();
  try {
    const page = await pageAt(desktop);
    await page.goto(broken.url('/config/'));
    const link = await page.$('.errorHelp a');
    assert.ok(link, await page.content());
    assert.equal(await link.textContent(), 'How to solve this problem');
    const href = await link.getAttribute('href');
    assert.match(href, /^\/config\/.+\.html$/);
    assert.ok(!(await page.textContent('.main')).includes(href), 'the help page shows as its address');
    await shoot(page, 'config-error-desktop.png');
  } finally {
    await broken.stop();
  }
});
