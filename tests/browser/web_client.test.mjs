// The browser client (/client/) in headless Chromium against the real
// server and the simulated writers: log in, a folder uploaded with its tree
// and burned twice with verification, an audio CD, a job in the queue and a
// cancel while the writers wait for their discs, a blanked disc, a copied
// disc, a wrong password, a full session, another site's page refused, an
// ISO image downloaded (streamed to the disk, and kept in memory without a
// service worker), sessions listed with their size and deleted, and the
// page in German and phone-sized.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { Instance, binDir, launchBrowser, screenshotPath } from './instance.mjs';

// The crypt hash (salt "Bd") of the password "secret".
const account = 'bob:Bd7yuoW2d3w:\n';
let server;
let browser;
let folder;

// A folder of three levels with a blank and characters beyond ASCII in its
// names, one file big enough for the burn to take a few seconds.
const tree = {
  'Fotos 2024/liesmich.txt': 'Ein Ordner zum Brennen.\n',
  'Fotos 2024/Urlaub Süd/Strand.txt': 'Sand und Meer\n',
  'Fotos 2024/Urlaub Süd/Tag 2/Grüße.bin': crypto.randomBytes(700 * 1024),
  'Fotos 2024/Urlaub Süd/Tag 2/leer.txt': '',
};

before(async () => {
  server = new Instance(['maxMBytesPerSession=2', 'MP3decoding=on', 'ejectOnDone=off', 'ejectOnReservation=off',
                         // the simulator's mkisofs, which reads what a simulated disc holds already
                         `mkisofsInternalPath=${binDir}/mkisofs-dummy`,
                         'waitForCD=1', 'logLevel=5']);
  fs.writeFileSync(server.file('etc/accounts'), account);
  await server.start();
  browser = await launchBrowser();
  folder = server.file('upload');
  for (const [rel, content] of Object.entries(tree)) {
    fs.mkdirSync(path.dirname(path.join(folder, rel)), { recursive: true });
    fs.writeFileSync(path.join(folder, rel), content);
  }
});

// A page left open would keep its connection, and with it its session.
const contexts = [];
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function clientPage(options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  contexts.push(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.errors = [...(page.errors ?? []), String(e)]; });
  await page.goto(server.url('/client/'));
  await page.locator('#login').waitFor();
  return page;
}

async function logIn(page, password = 'secret') {
  await page.fill('#user', 'bob');
  await page.fill('#password', password);
  await page.press('#password', 'Enter');
}

async function loggedInWithSession(name, options) {
  const page = await clientPage(options);
  await logIn(page);
  await page.locator('#sessions').waitFor();
  await page.fill('#session-name', name);
  await page.click('#new-session-form button');
  await page.locator('#content').waitFor();
  return page;
}

async function uploadFinished(page) {
  await page.waitForFunction(() => /^Upload finished\./.test(document.getElementById('upload-rate').textContent), null,
                             { timeout: 60000 });
}

async function jobResult(page, seconds = 120) {
  await page.waitForFunction(() => document.getElementById('job-result').textContent !== '', null,
                             { timeout: seconds * 1000 });
  return page.textContent('#job-result');
}

// What isoinfo finds on the disc in a simulated drive: name -> content.
function discContents(drive) {
  const image = server.drivesim('image', String(drive)).trim();
  const listing = execFileSync('isoinfo', ['-R', '-f', '-i', image], { encoding: 'latin1' });
  const out = {};
  // The names are bytes that are no UTF-8: they reach isoinfo through the
  // shell's $'\xHH' quoting, which a program's arguments from here cannot carry.
  const quoted = (bytes) => "$'" + [...bytes].map((b) => `\\x${b.toString(16).padStart(2, '0')}`).join('') + "'";
  for (const name of listing.split('\n').filter(Boolean)) {
    out[name] = execFileSync('bash', ['-c', `isoinfo -R -i ${quoted(Buffer.from(image))} -x ${quoted(Buffer.from(name, 'latin1'))}`]);
  }
  return out;
}

test('a folder goes up with its tree and is burned twice with verification', async () => {
  // One blank CD-R in each writer (the verification reloads the tray, so no
  // autoloader may change the disc).
  server.drivesim('insert', '1', 'CD-R');
  server.drivesim('insert', '2', 'CD-R');
  // Slow enough for the progress to be seen rising, fast enough for a test.
  server.drivesim('timescale', '0.2');
  const page = await loggedInWithSession('Fotos');
  await page.setInputFiles('#pick-folder', path.join(folder, 'Fotos 2024'));
  await uploadFinished(page);
  const states = await page.$$eval('#upload-files li', (rows) => rows.map((r) => r.lastChild.textContent));
  assert.deepEqual(states, ['done', 'done', 'done', 'done']);
  assert.equal(await page.$eval('#upload-total', (p) => p.value), await page.$eval('#upload-total', (p) => p.max));
  await page.screenshot({ path: screenshotPath('web-client-upload.png'), fullPage: true });

  await page.fill('#copies', '2');
  await page.selectOption('#speed', '1');
  assert.equal(await page.isChecked('#verify'), true);
  // Every value the progress bar takes, as the page sets it.
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => window.progressSeen.push(Number(document.getElementById('job-progress').value)))
      .observe(document.getElementById('job-progress'), { attributes: true });
  });
  await page.click('#burn-button');
  await page.waitForFunction(() => window.progressSeen.some((v) => v > 0 && v < 100), null, { timeout: 60000 });
  await page.screenshot({ path: screenshotPath('web-client-burning.png'), fullPage: true });
  assert.equal(await jobResult(page), 'Finished: cdrecord success');
  const seen = await page.evaluate(() => window.progressSeen);
  const between = [...new Set(seen.filter((v) => v > 0 && v < 100))];
  assert.ok(between.length >= 3, `progress went ${JSON.stringify(seen)}`);
  for (let i = 1; i < between.length; ++i) assert.ok(between[i] >= between[i - 1], JSON.stringify(seen));

  // Both discs hold the folder: its names and its bytes.
  const want = {};
  for (const [rel, content] of Object.entries(tree)) {
    const parts = rel.split('/');
    for (let i = 1; i < parts.length; ++i) want['/' + parts.slice(0, i).join('/')] = null;
    want['/' + rel] = Buffer.from(content);
  }
  for (const drive of [1, 2]) {
    const disc = discContents(drive);
    assert.deepEqual(Object.keys(disc).sort(), Object.keys(want).sort(), `drive ${drive}`);
    for (const [name, content] of Object.entries(want))
      if (content !== null) assert.ok(disc[name].equals(content), `${name} on drive ${drive}`);
  }
  // Both copies were verified by the verifier program.
  const verified = server.output().split('\n').filter((l) => /DEZovivuv/.test(l));
  assert.ok(verified.length > 0, 'no verification ran');
  assert.deepEqual(page.errors ?? [], []);
});

test('an audio CD from a WAV and an MP3, in the order arranged', async () => {
  const wav = server.file('tone.wav');
  const mp3 = server.file('voice.mp3');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '5', 'sine', '440']);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', server.file('voice.wav'), 'synth', '6', 'sine', '660']);
  execFileSync('lame', ['--quiet', server.file('voice.wav'), mp3]);
  server.drivesim('timescale', '0');
  const page = await loggedInWithSession('Musik');
  await page.setInputFiles('#pick-audio', [wav, mp3]);
  // The MP3 first.
  await page.click('#tracks li:first-child button[aria-label^="Move down"]');
  assert.deepEqual(await page.$$eval('#tracks .name', (n) => n.map((e) => e.textContent)), ['voice.mp3', 'tone.wav']);
  await page.click('#add-tracks');
  await page.waitForFunction(() => document.getElementById('tracks-state').textContent !== '', null, { timeout: 60000 });
  assert.equal(await page.textContent('#tracks-state'), 'Tracks added: 2');
  assert.equal(await page.textContent('#problem'), '');
  const tracks = fs.readdirSync(server.file('spool/bob-Musik')).filter((n) => n.startsWith('track')).sort();
  assert.deepEqual(tracks, ['track001.wav', 'track002.wav']);
  // The MP3 (six seconds) came first, the WAV (five seconds) second.
  const sizes = tracks.map((n) => fs.statSync(server.file(`spool/bob-Musik/${n}`)).size);
  assert.ok(sizes[0] > sizes[1], JSON.stringify(sizes));
  for (const d of ['1', '2']) server.drivesim('remove', d);
  server.drivesim('insert', '1', 'CD-R');
  await page.fill('#copies', '1');
  await page.click('#burn-button');
  assert.equal(await jobResult(page), 'Finished: cdrecord success');
  // The disc holds two audio tracks, the MP3's (six seconds, 450 sectors)
  // before the WAV's (375).
  const status = server.drivesim('status', '1');
  const lengths = [...status.matchAll(/\+(\d+) audio\]/g)].map((m) => Number(m[1]));
  assert.equal(lengths.length, 2, status);
  assert.ok(lengths[0] >= 450 && lengths[0] < 460 && lengths[1] === 375, status);
});

test('a job waits in the queue and a cancel during the reservation ends it', async () => {
  server.drivesim('autoload', '1', 'off');
  server.drivesim('autoload', '2', 'off');
  for (const d of ['1', '2']) server.drivesim('remove', d);
  // Two copies: both writers reserved, waiting for their discs.
  const first = await loggedInWithSession('Warten');
  await first.setInputFiles('#pick-files', path.join(folder, 'Fotos 2024/liesmich.txt'));
  await uploadFinished(first);
  await first.fill('#copies', '2');
  await first.click('#burn-button');
  await first.waitForFunction(() => /insert/i.test(document.getElementById('job-messages').textContent), null,
                              { timeout: 60000 });
  // A second job waits in the queue and sees the writers' states.
  const second = await loggedInWithSession('Danach2');
  await second.setInputFiles('#pick-files', path.join(folder, 'Fotos 2024/liesmich.txt'));
  await uploadFinished(second);
  await second.click('#burn-button');
  await second.waitForFunction(() => /Waiting in the queue, place 1/.test(document.getElementById('job-state').textContent),
                               null, { timeout: 60000 });
  // The copy that chose its writer second (both drives were looked into
  // first) may be reserved a moment after the first.
  await second.waitForFunction(() => {
    const rows = document.querySelectorAll('#writers tbody tr');
    return rows.length === 3 && [...rows].slice(1).every((row) => /^reserved/.test(row.cells[2].textContent));
  }, null, { timeout: 60000 });
  const rows = await second.$$eval('#writers tbody tr', (r) => r.map((row) => [row.cells[0].textContent, row.cells[1].textContent,
                                                                                 row.cells[2].textContent]));
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['1', 'SIMUL CD-ROM R48 1.00'], ['2', 'SIMUL DVD-RW/DVD+RW W1 1.00'],
                                                    ['3', 'SIMUL DVD-RW/DVD+RW W2 1.00']]);
  assert.equal(rows[0][2], 'free');
  for (const r of rows.slice(1)) assert.match(r[2], /^reserved by bob@127\.0\.0\.1 \d\d:\d\d:\d\d$/);
  await second.screenshot({ path: screenshotPath('web-client-queue.png'), fullPage: true });
  // Both cancelled: the queued one, and the reserved one.
  await second.click('#cancel-button');
  assert.match(await jobResult(second), /^Failed: .*cancel/);
  await first.click('#cancel-button');
  assert.equal(await jobResult(first), 'Failed: 2 of 2 copies failed: reservation cancelled');
});

test('a rewritable disc is blanked from the page', async () => {
  server.drivesim('timescale', '0');
  for (const d of ['1', '2']) {
    server.drivesim('remove', d);
    server.drivesim('insert', d, 'CD-RW');
  }
  const page = await clientPage();
  await logIn(page);
  await page.locator('#tools').waitFor();
  await page.click('#blank-fast');
  assert.equal(await jobResult(page), 'Finished: cdrecord success');
  assert.match(server.output(), /blank=fast/);
});

test('a disc is copied from the reader to a writer', async () => {
  server.drivesim('timescale', '0');
  const master = server.file('master');
  fs.mkdirSync(master, { recursive: true });
  fs.writeFileSync(path.join(master, 'Original.txt'), 'vom Original kopiert\n');
  const iso = server.file('master.iso');
  execFileSync('genisoimage', ['-quiet', '-R', '-o', iso, master]);
  server.drivesim('insert', '0', 'CD-ROM', iso);
  for (const d of ['1', '2']) server.drivesim('remove', d);
  server.drivesim('insert', '1', 'CD-R');
  const page = await clientPage();
  await logIn(page);
  await page.locator('#tools').waitFor();
  assert.equal(await page.isVisible('#copy-button'), true);
  await page.click('#copy-button');
  assert.equal(await jobResult(page), 'Finished: cdrecord success');
  assert.match(await page.textContent('#job-messages'), /Please insert the master CD into the drive No\. 1 \(SIMUL CD-ROM/);
  const disc = discContents(1);
  assert.deepEqual(Object.keys(disc), ['/Original.txt']);
  assert.equal(disc['/Original.txt'].toString(), 'vom Original kopiert\n');
});

test('a wrong password is refused and the form stays', async () => {
  const page = await clientPage();
  await logIn(page, 'wrong');
  await page.locator('#problem').waitFor();
  assert.equal(await page.textContent('#problem'), 'Invalid password.');
  assert.equal(await page.isVisible('#login'), true);
  assert.equal(await page.isVisible('#sessions'), false);
  // The password is in neither the field nor the address.
  assert.equal(await page.inputValue('#password'), '');
  assert.doesNotMatch(page.url(), /wrong|secret/);
  const log = server.output();
  assert.doesNotMatch(log, /wrong/);
});

test('a file beyond the session quota stops the upload with a message', async () => {
  const big = server.file('too-big.bin');
  fs.writeFileSync(big, crypto.randomBytes(3 * 1024 * 1024));
  const page = await loggedInWithSession('Voll');
  await page.setInputFiles('#pick-files', big);
  await page.locator('#problem').waitFor({ timeout: 60000 });
  const text = await page.textContent('#problem');
  assert.match(text, /^Upload stopped: The session or the spool directory is full\. \(session to big\)$/);
  assert.equal(await page.textContent('#upload-files li .hint'), 'failed');
  // The connection goes on: another session takes the next file.
  await page.fill('#session-name', 'Danach');
  await page.click('#new-session-form button');
  await page.waitForFunction(() => document.getElementById('session-title').textContent === 'Danach');
  await page.setInputFiles('#pick-files', path.join(folder, 'Fotos 2024/liesmich.txt'));
  await uploadFinished(page);
  assert.equal(fs.readFileSync(server.file('spool/bob-Danach/track001/liesmich.txt'), 'utf8'), tree['Fotos 2024/liesmich.txt']);
});

test('a page of another site cannot open the protocol', async () => {
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body>other site</body></html>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${other.address().port}/`);
  const outcome = await page.evaluate((url) => new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onopen = () => resolve('open');
    ws.onclose = (e) => resolve(`closed ${e.code}`);
  }), `ws://127.0.0.1:${server.port}/protocol`);
  assert.equal(outcome, 'closed 1006');
  assert.match(server.output(), /WebSocket refused: 403 Forbidden \(Origin <http : \/\/127\.0\.0\.1 : \d+>\)/);
  await context.close();
  other.close();
});

test('the sessions are listed with their size, and one of them is deleted', async () => {
  const page = await loggedInWithSession('Weg');
  await page.setInputFiles('#pick-files', path.join(folder, 'Fotos 2024/Urlaub Süd/Tag 2/Grüße.bin'));
  await uploadFinished(page);
  // A new session closes this one and lists it with what it holds.
  await page.fill('#session-name', 'Bleibt');
  await page.click('#new-session-form button');
  await page.waitForFunction(() => document.getElementById('session-title').textContent === 'Bleibt');
  const row = (name) => page.locator('#session-list tbody tr', { has: page.locator('td:first-child', { hasText: new RegExp(`^${name}$`) }) });
  await row('Weg').waitFor();
  const info = fs.readFileSync(server.file('spool/bob-Weg/DORizuver.info'), 'utf8');
  const kilobytes = Number(/sizeInKBytes=(\d+)/.exec(info)[1]);
  assert.ok(kilobytes >= 700, info);
  assert.deepEqual(await row('Weg').locator('td').allTextContents(), ['Weg', '1', '1', `${kilobytes} KB`, 'OpenDelete']);

  // Asked first: a "no" keeps it.
  page.once('dialog', (d) => d.dismiss());
  await page.click('button[aria-label="Delete Weg"]');
  await row('Bleibt').waitFor();
  assert.ok(fs.existsSync(server.file('spool/bob-Weg')));
  // The session open on the page is refused by the server.
  page.once('dialog', (d) => d.accept());
  await page.click('button[aria-label="Delete Bleibt"]');
  await page.locator('#problem').waitFor();
  assert.equal(await page.textContent('#problem'), 'Cannot remove an active session.');
  assert.ok(fs.existsSync(server.file('spool/bob-Bleibt/DORizuver.info')));
  page.once('dialog', (d) => d.accept());
  await page.click('button[aria-label="Delete Weg"]');
  await row('Weg').waitFor({ state: 'detached' });
  assert.equal(fs.existsSync(server.file('spool/bob-Weg')), false);
  assert.equal(await row('Bleibt').count(), 1);
  assert.match(server.output(), /command: <removeSession Weg>/);
});

test('files dropped on the page go up', async () => {
  const page = await loggedInWithSession('Gezogen');
  // What a drop of two files hands the page (a folder cannot be dropped by a
  // script: the browser makes its entries only for a real drag).
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['erste Zeile\n'], 'eins.txt', { lastModified: 1300000000000 }));
    dt.items.add(new File(['zweite Zeile\n'], 'zwei Dateien.txt', { lastModified: 1300000000000 }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await uploadFinished(page);
  const track = server.file('spool/bob-Gezogen/track001');
  assert.equal(fs.readFileSync(path.join(track, 'eins.txt'), 'utf8'), 'erste Zeile\n');
  assert.equal(fs.readFileSync(path.join(track, 'zwei Dateien.txt'), 'utf8'), 'zweite Zeile\n');
  assert.equal(fs.statSync(path.join(track, 'eins.txt')).mtimeMs, 1300000000000);
});

// An image of several MB comes down, through the download worker to the
// disk, or where the browser runs no service worker, kept in memory and
// saved at the end. The server of these two has room for such a session.
async function imageDownload(serviceWorkers) {
  const big = new Instance(['logLevel=5']);
  fs.writeFileSync(big.file('etc/accounts'), account);
  await big.start();
  try {
    const context = await browser.newContext({ acceptDownloads: true, serviceWorkers });
    contexts.push(context);
    const page = await context.newPage();
    // Whether the page builds the image in memory as a Blob.
    await page.addInitScript(() => {
      window.blobURLs = 0;
      const made = URL.createObjectURL;
      URL.createObjectURL = (...a) => { window.blobURLs += 1; return made(...a); };
    });
    await page.goto(big.url('/client/'));
    await page.locator('#login').waitFor();
    await logIn(page);
    await page.fill('#session-name', 'Abbild');
    await page.click('#new-session-form button');
    await page.locator('#content').waitFor();
    const bulk = path.join(folder, 'Fotos 2024', 'Video.bin');
    fs.writeFileSync(bulk, crypto.randomBytes(8 * 1024 * 1024 + 333));
    try {
      await page.setInputFiles('#pick-folder', path.join(folder, 'Fotos 2024'));
      await uploadFinished(page);
    } finally {
      fs.rmSync(bulk);
    }
    const stored = big.file('spool/bob-Abbild/track001/Fotos 2024/Video.bin');
    const download = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#image-button');
    const file = await download;
    assert.equal(file.suggestedFilename(), 'Abbild.iso');
    assert.equal(await jobResult(page), 'Finished: cdrecord success');
    const iso = big.file('Abbild.iso');
    await file.saveAs(iso);
    assert.equal(await file.failure(), null);
    const sectors = Number(/^(\d+) sectors$/.exec(await page.textContent('#job-state'))[1]);
    assert.equal(fs.statSync(iso).size, sectors * 2048);
    assert.ok(sectors * 2048 > 8 * 1024 * 1024, String(sectors));
    // What mkisofs put into the image is what went up.
    const listing = execFileSync('isoinfo', ['-R', '-f', '-i', iso], { encoding: 'latin1' });
    assert.match(listing, /\/Fotos 2024\/Urlaub S\xfcd\/Tag 2\/Gr\xfc\xdfe\.bin/);
    const video = execFileSync('isoinfo', ['-R', '-i', iso, '-x', '/Fotos 2024/Video.bin'], { maxBuffer: 64 << 20 });
    assert.ok(video.equals(fs.readFileSync(stored)), 'Video.bin differs');
    const readme = execFileSync('isoinfo', ['-R', '-i', iso, '-x', '/Fotos 2024/liesmich.txt'], { encoding: 'utf8' });
    assert.equal(readme, tree['Fotos 2024/liesmich.txt']);
    return page.evaluate(() => window.blobURLs);
  } finally {
    await big.stop();
  }
}

test('the session comes down as an ISO image, streamed to the disk', async () => {
  assert.equal(await imageDownload('allow'), 0);
});

test('without a service worker the image is saved once complete', async () => {
  assert.equal(await imageDownload('block'), 1);
});

test('German, phone-sized and desktop screenshots', async () => {
  // What a German Chromium sends.
  const phone = await clientPage({ viewport: { width: 390, height: 844 },
                                   extraHTTPHeaders: { 'Accept-Language': 'de-DE,de;q=0.9' } });
  assert.equal(await phone.textContent('h1'), 'Brennen aus dem Browser');
  assert.equal(await phone.getAttribute('html', 'lang'), 'de');
  assert.equal(await phone.textContent('#login-button'), 'Anmelden');
  await phone.screenshot({ path: screenshotPath('web-client-phone-login.png'), fullPage: true });
  await logIn(phone);
  await phone.locator('#sessions').waitFor();
  await phone.screenshot({ path: screenshotPath('web-client-phone.png'), fullPage: true });
  // Nothing wider than the phone's screen.
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1));
  const desktop = await loggedInWithSession('Schirm', { viewport: { width: 1280, height: 900 } });
  await desktop.screenshot({ path: screenshotPath('web-client-desktop.png'), fullPage: true });
  // Every control has a name a screen reader can say.
  const unnamed = await desktop.evaluate(() => [...document.querySelectorAll('button, input, select, progress')]
    .filter((e) => e.offsetParent !== null || e.type === 'file')
    .filter((e) => !(e.labels?.length || e.getAttribute('aria-label') || e.textContent.trim()))
    .map((e) => e.id || e.outerHTML));
  assert.deepEqual(unnamed, []);
});
