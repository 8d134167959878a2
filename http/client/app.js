// The views of the browser client: log in, sessions, uploads, audio tracks,
// burn options, the running job, discs. Everything goes through the one
// protocol connection of protocol.js; the page keeps no password and puts
// nothing in its address.

import { Connection, ProtocolError, encodeName, features, putFile, putTrack, createImage } from './protocol.js';
import { saveFile } from './download.js';

const $ = (id) => document.getElementById(id);
const texts = new Map([...document.querySelectorAll('#texts [data-k]')].map((e) => [e.dataset.k, e.textContent]));
const t = (key) => texts.get(key) ?? key;

let connection;
let server;           // what the greeting told
let loggedIn = false;
let session = null;   // the open session's name ('' for a temporary one)
let busy = false;     // a job or an upload owns the connection
const audioFiles = [];

function element(tag, props = {}, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  for (const c of children) e.append(c);
  return e;
}

function showProblem(text) {
  const p = $('problem');
  p.textContent = text;
  p.hidden = !text;
}

function setStatus(text) { $('status').textContent = text; }

// Buttons that would send a command while a job runs are off meanwhile: a
// line the job reads that is none of its own would cancel it.
function setBusy(on) {
  busy = on;
  for (const b of document.querySelectorAll('#sessions button, #content button, #content input, #burn button, #tools button'))
    b.disabled = on;
  $('add-tracks').disabled = on || audioFiles.length === 0;
}

// --- log in -------------------------------------------------------------------

async function start() {
  document.documentElement.lang = $('client').dataset.language || 'en';
  connection = new Connection(Connection.pageURL());
  connection.onClose = () => {
    setStatus(t('The connection to the server ended.'));
    setBusy(true);
  };
  let greeting;
  try {
    greeting = await connection.open();
  } catch (e) {
    setStatus(`${t('The server refused the connection:')} ${e.message}`);
    return;
  }
  server = features(greeting);
  setStatus(`${t('Connected to')} ${server.info[0] ?? ''}`);
  // Protocol 5: status lines name the writer they are about.
  await connection.command('setProtocol 5');
  $('login').hidden = false;
  $('anonymous-button').hidden = !server.hints.has('anonymousUse');
  $('user').focus();
}

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const user = $('user').value.trim();
  const password = $('password');
  const line = `login ${encodeName(user)} ${encodeName(password.value)}`;
  // The password leaves the page in this one line and is not kept.
  password.value = '';
  showProblem('');
  try {
    await connection.command(line);
  } catch (e) {
    showProblem(e.message);
    password.focus();
    return;
  }
  loggedIn = true;
  enterServer(`${t('Logged in as')} ${user}`);
});

$('anonymous-button').addEventListener('click', () => enterServer(t('without an account')));

function enterServer(who) {
  $('login').hidden = true;
  setStatus(`${$('status').textContent} \u2013 ${who}`);
  $('sessions').hidden = false;
  $('tools').hidden = false;
  $('copy-button').hidden = !server.hints.has('copySupport');
  fillBurnOptions();
  refreshSessions();
}

// --- sessions -------------------------------------------------------------------

function sizeText(kilobytes) {
  return kilobytes < 1024 ? `${kilobytes} ${t('KB')}` : `${(kilobytes / 1024).toFixed(1)} ${t('MB')}`;
}

async function refreshSessions() {
  const body = $('session-list').tBodies[0];
  const names = loggedIn ? (await connection.command('listSessions')).lines
    .filter((l) => l.startsWith('HINT ')).map((l) => l.slice(5)) : [];
  const rows = [];
  for (const name of names) {
    const info = await connection.command(`getSessionInfo ${encodeName(name)}`);
    const size = await connection.command(`getSessionSize ${encodeName(name)}`);
    const value = (reply, word) => reply.lines.find((l) => l.startsWith(`HINT ${word} `))?.split(' ')[2] ?? '0';
    const open = element('button', { type: 'button', textContent: t('Open') });
    open.setAttribute('aria-label', `${t('Open')} ${name}`);
    open.addEventListener('click', () => openSession(name, false));
    const remove = element('button', { type: 'button', textContent: t('Delete') });
    remove.setAttribute('aria-label', `${t('Delete')} ${name}`);
    remove.addEventListener('click', () => removeSession(name));
    // The words name the counts where a phone shows a row without its header.
    const count = (word) => {
      const cell = element('td', { textContent: value(info, word) });
      cell.dataset.unit = t(word);
      return cell;
    };
    rows.push(element('tr', {}, element('td', { textContent: name }), count('files'), count('tracks'),
                      element('td', { textContent: sizeText(Number(value(size, 'sizeInKBytes'))) }),
                      element('td', {}, element('div', { className: 'buttons' }, open, remove))));
  }
  if (rows.length === 0)
    rows.push(element('tr', {}, element('td', { colSpan: 5, className: 'hint', textContent: t('No sessions yet.') })));
  body.replaceChildren(...rows);
  setBusy(busy);
}

// The server refuses a session that is open, on this page or elsewhere.
async function removeSession(name) {
  if (busy || !window.confirm(`${t('Delete the session')} ${name}?`)) return;
  showProblem('');
  try {
    await connection.command(`removeSession ${encodeName(name)}`);
  } catch (e) {
    showProblem(e.message);
  }
  refreshSessions();
}

$('new-session-form').addEventListener('submit', (event) => {
  event.preventDefault();
  openSession($('session-name').value.trim(), true);
});

async function openSession(name, create) {
  showProblem('');
  const word = create ? 'newSession' : 'openSession';
  let reply;
  try {
    reply = await connection.command(name ? `${word} ${encodeName(name)}` : word);
  } catch (e) {
    showProblem(e.message);
    return;
  }
  session = name;
  const count = (w) => reply.lines.find((l) => l.startsWith(`HINT ${w} `))?.split(' ')[2] ?? '0';
  $('session-title').textContent = name || `(${t('temporary')})`;
  $('session-counts').textContent = `${count('files')} ${t('files')}, ${count('tracks')} ${t('tracks')}`;
  $('volume').value = name.slice(0, 32);
  $('content').hidden = false;
  $('burn').hidden = false;
  $('upload').hidden = true;
  $('upload-files').replaceChildren();
  $('content').scrollIntoView({ block: 'nearest' });
  if (create) refreshSessions();
}

// The session ends with a burn or an image: the server closes it.
function sessionClosed() {
  session = null;
  $('content').hidden = true;
  $('burn').hidden = true;
  refreshSessions();
}

// --- files and folders -------------------------------------------------------------

// {path, file} for files and {path, directory: true, time} for folders, in
// the order they are to go: every folder before what it holds.
function entriesOfPicked(fileList) {
  const out = [];
  const folders = new Set();
  for (const file of fileList) {
    const rel = file.webkitRelativePath || file.name;
    const parts = rel.split('/');
    for (let i = 1; i < parts.length; ++i) {
      const folder = '/' + parts.slice(0, i).join('/');
      if (!folders.has(folder)) {
        folders.add(folder);
        out.push({ path: folder, directory: true, time: Date.now() });
      }
    }
    out.push({ path: '/' + rel, file });
  }
  return out;
}

function readAllEntries(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(all);
      else { all.push(...batch); more(); }
    }, reject);
    more();
  });
}

async function entriesOfDropped(item, prefix, out) {
  const path = `${prefix}/${item.name}`;
  if (item.isFile) {
    const file = await new Promise((resolve, reject) => item.file(resolve, reject));
    out.push({ path, file });
    return;
  }
  const time = await new Promise((resolve) => item.getMetadata((m) => resolve(m.modificationTime?.getTime()),
                                                                 () => resolve(undefined)));
  out.push({ path, directory: true, time: time ?? Date.now() });
  for (const child of await readAllEntries(item.createReader())) await entriesOfDropped(child, path, out);
}

async function droppedEntries(dataTransfer) {
  const roots = [...dataTransfer.items].map((i) => i.webkitGetAsEntry?.()).filter(Boolean);
  if (roots.length === 0) return entriesOfPicked(dataTransfer.files);
  const out = [];
  for (const root of roots) await entriesOfDropped(root, '', out);
  return out;
}

const fullMessage = /session to big|out of disk space|quota|limited/i;

function megabytesPerSecond(bytes, started) {
  const seconds = (performance.now() - started) / 1000;
  return seconds > 0 ? (bytes / 1048576 / seconds).toFixed(1) : '0.0';
}

async function upload(entries) {
  if (busy || session === null || entries.length === 0) return;
  setBusy(true);
  showProblem('');
  const list = $('upload-files');
  list.replaceChildren();
  $('upload').hidden = false;
  const total = entries.reduce((sum, e) => sum + (e.file?.size ?? 0), 0);
  const overall = $('upload-total');
  overall.max = Math.max(total, 1);
  overall.value = 0;
  const rate = $('upload-rate');
  const started = performance.now();
  let done = 0;
  const rows = entries.filter((e) => e.file).map((e) => {
    const bar = element('progress', { max: Math.max(e.file.size, 1), value: 0 });
    bar.setAttribute('aria-label', e.path);
    const state = element('span', { className: 'hint', textContent: t('waiting') });
    const row = element('li', {}, element('span', { className: 'name', textContent: e.path }), bar, state);
    list.append(row);
    return { entry: e, bar, state };
  });
  const show = (bytes) => {
    overall.value = bytes;
    rate.textContent = `${Math.floor((100 * bytes) / Math.max(total, 1))}% \u2013 ${megabytesPerSecond(bytes, started)} ${t('MB/s')}`;
  };
  try {
    for (const e of entries) {
      if (e.directory) {
        await connection.command(`mkdir ${encodeName(e.path)} 755 ${Math.floor(e.time / 1000)}`);
        continue;
      }
      const row = rows.find((r) => r.entry === e);
      row.state.textContent = '';
      try {
        await putFile(connection, e.path, e.file, {
          onProgress: (sent) => { row.bar.value = sent; show(done + sent); },
        });
      } catch (error) {
        row.state.textContent = t('failed');
        throw error;
      }
      done += e.file.size;
      row.bar.value = e.file.size;
      row.state.textContent = t('done');
      show(done);
    }
    rate.textContent = `${t('Upload finished.')} ${(total / 1048576).toFixed(1)} MB, ${megabytesPerSecond(total, started)} ${t('MB/s')}`;
  } catch (error) {
    const text = error instanceof ProtocolError ? error.message : String(error);
    showProblem(`${t('Upload stopped:')} ${fullMessage.test(text) ? t('The session or the spool directory is full.') + ' ' : ''}(${text})`);
  } finally {
    setBusy(false);
  }
}

const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  upload(await droppedEntries(event.dataTransfer));
});
drop.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); $('pick-files').click(); }
});
for (const id of ['pick-files', 'pick-folder']) {
  $(id).addEventListener('change', (event) => {
    const entries = entriesOfPicked(event.target.files);
    event.target.value = '';
    upload(entries);
  });
}

// --- audio tracks ----------------------------------------------------------------------

const audioKind = (name) => (/\.mp3$/i.test(name) ? 'mp3' : /\.ogg$/i.test(name) ? 'ogg' : 'wav');

function showTracks() {
  const list = $('tracks');
  list.replaceChildren();
  audioFiles.forEach((file, i) => {
    const move = (label, to) => {
      const b = element('button', { type: 'button', textContent: label === 'Move up' ? '\u2191' : label === 'Move down' ? '\u2193' : '\u2715' });
      b.setAttribute('aria-label', `${t(label)}: ${file.name}`);
      b.title = t(label);
      b.addEventListener('click', () => {
        audioFiles.splice(i, 1);
        if (to !== null) audioFiles.splice(to, 0, file);
        showTracks();
      });
      return b;
    };
    const bar = element('progress', { max: Math.max(file.size, 1), value: 0 });
    bar.setAttribute('aria-label', file.name);
    list.append(element('li', {}, element('span', { className: 'name', textContent: file.name }), bar,
                        i > 0 ? move('Move up', i - 1) : '', i < audioFiles.length - 1 ? move('Move down', i + 1) : '',
                        move('Remove', null)));
  });
  $('add-tracks').disabled = busy || audioFiles.length === 0;
}

$('pick-audio').addEventListener('change', (event) => {
  audioFiles.push(...event.target.files);
  event.target.value = '';
  showTracks();
});
$('tracks').addEventListener('dragover', (event) => event.preventDefault());
$('tracks').addEventListener('drop', (event) => {
  event.preventDefault();
  audioFiles.push(...[...event.dataTransfer.files].filter((f) => /\.(wav|mp3|ogg)$/i.test(f.name)));
  showTracks();
});

$('add-tracks').addEventListener('click', async () => {
  if (busy || session === null) return;
  setBusy(true);
  showProblem('');
  const bars = [...$('tracks').querySelectorAll('progress')];
  $('tracks-state').textContent = '';
  try {
    for (let i = 0; i < audioFiles.length; ++i)
      await putTrack(connection, audioKind(audioFiles[i].name), audioFiles[i], { onProgress: (n) => { bars[i].value = n; } });
    $('tracks-state').textContent = `${t('Tracks added:')} ${audioFiles.length}`;
    audioFiles.splice(0);
  } catch (error) {
    showProblem(`${t('Upload stopped:')} ${fullMessage.test(error.message) ? t('The session or the spool directory is full.') + ' ' : ''}(${error.message})`);
  } finally {
    setBusy(false);
    showTracks();
  }
});

// --- burn options and jobs ------------------------------------------------------------------

function fillBurnOptions() {
  const medium = $('medium');
  medium.replaceChildren(...server.media.map((m) => element('option', { value: m, textContent: m })));
  $('copies').max = String(Math.max(1, server.maxCopies));
  const speed = $('speed');
  for (const s of [1, 2, 4, 8, 10, 12, 16, 24, 32, 40, 48, 52].filter((s) => s <= server.maxSpeed))
    speed.append(element('option', { value: String(s), textContent: `${s}x` }));
  const verify = $('verify');
  verify.disabled = !server.hints.has('verify');
  verify.checked = !verify.disabled;
}

async function sendOptions() {
  const copies = Math.min(Math.max(1, Number($('copies').value) || 1), Math.max(1, server.maxCopies));
  await connection.command(`setMedium ${$('medium').value}`);
  await connection.command(`setCopies ${copies}`);
  if (Number($('speed').value) > 0) await connection.command(`setSpeed ${$('speed').value}`);
  if ($('verify').checked && !$('verify').disabled) await connection.command('setVerify');
  if ($('joliet').checked) await connection.command('setJoliet');
  if ($('rockridge').checked) await connection.command('setRockRidge');
  const volume = $('volume').value.trim();
  if (volume) await connection.command(`setVolumeID ${encodeName(volume)}`);
}

// A busy writer's report ends with its estimated time left, once there is one.
const stateWords = /^(free|reserved(?: by \S+)?(?: \d\d:\d\d:\d\d)?|blanking|creating image|writing|fixating|verifying|reading)(?: (\d+(?:\.\d+)?)%)?( \d\d:\d\d:\d\d)?$/;

function writerRow(number) {
  const body = $('writers').tBodies[0];
  let row = body.querySelector(`tr[data-writer="${number}"]`);
  if (!row) {
    row = element('tr', {}, element('td', { textContent: number }), element('td'), element('td'),
                  element('td', {}, element('progress', { max: 100, value: 0 })));
    row.dataset.writer = number;
    row.cells[3].firstChild.setAttribute('aria-label', `${t('Progress')} ${number}`);
    body.append(row);
  }
  return row;
}

// One line of a running job, shown where it belongs.
function jobLine(line) {
  const status = /^(\d{3}) (?:W(\d+) )?(.*)$/.exec(line);
  if (status) {
    const [, code, writer, text] = status;
    if (code === '199') {
      const words = /^(\d+) (.*)$/.exec(text);
      if (!words) return;
      const [, number, rest] = words;
      let name = rest;
      let state = '';
      let percent = null;
      let left = '';
      for (let at = rest.indexOf(' '); at >= 0; at = rest.indexOf(' ', at + 1)) {
        const m = stateWords.exec(rest.slice(at + 1));
        if (m) { name = rest.slice(0, at); state = m[1]; percent = m[2] ?? null; left = m[3] ?? ''; break; }
      }
      const row = writerRow(number);
      row.cells[1].textContent = name;
      const key = state.startsWith('creating image') ? 'creating image' : state.split(' ')[0];
      row.cells[2].textContent = t(key) + state.slice(key.length) + (left ? `,${left} ${t('left')}` : '');
      row.cells[3].firstChild.value = percent === null ? (state === 'free' ? 0 : row.cells[3].firstChild.value) : Number(percent);
      return;
    }
    const target = writer === undefined ? '' : `W${writer} `;
    const prompt = {
      901: text.includes(' found -> eject') ? null : ['Accept this medium', 'setAcceptMedium'],
      902: ['Accept the blank disc', 'setAcceptEmptyCD'],
      903: [`Accept the disc with the key`, `setAcceptKey ${encodeName(text)}`, text],
      904: ['Accept the disc without a key', 'setAcceptWithoutUserID'],
    }[code];
    if (prompt) addPrompt(`${t(prompt[0])}${prompt[2] ? ' ' + prompt[2] : ''}`, target + prompt[1]);
    if (code >= '900') jobMessage(text);
    return;
  }
  if (line.startsWith('HINT ')) {
    const hint = line.slice(5);
    let m;
    if ((m = /^rank (\d+)$/.exec(hint))) $('job-state').textContent = `${t('Waiting in the queue, place')} ${m[1]}`;
    else if (['writer reserved', 'CD detected', 'making image'].includes(hint)) $('job-state').textContent = t(hint);
    else if ((m = /^percentDone (\d+(?:\.\d+)?)/.exec(hint))) {
      $('job-progress').value = Number(m[1]);
      $('job-percent').textContent = `${Math.floor(Number(m[1]))}%`;
    } else if ((m = /^Track (\d+): (\d+) of (\d+)/.exec(hint))) $('job-track').textContent = `${t('Track')} ${m[1]}: ${m[2]} ${t('of')} ${m[3]} MB`;
    return;
  }
  if (line.startsWith('INFO ')) jobMessage(line.slice(5));
}

function jobMessage(text) {
  const list = $('job-messages');
  if (!text.trim() || list.lastChild?.textContent === text) return;
  list.append(element('li', { textContent: text }));
}

function addPrompt(label, line) {
  const prompts = $('prompts');
  if ([...prompts.children].some((b) => b.dataset.line === line)) return;
  const b = element('button', { type: 'button', textContent: label });
  b.dataset.line = line;
  b.addEventListener('click', () => { connection.sendLine(line); b.remove(); });
  prompts.append(b);
  b.focus();
}

// Runs a job: run(onLine) sends its command and resolves with the reply.
async function runJob(run) {
  setBusy(true);
  showProblem('');
  $('job').hidden = false;
  $('job-state').textContent = '';
  $('job-messages').replaceChildren();
  $('prompts').replaceChildren();
  $('writers').tBodies[0].replaceChildren();
  $('job-progress').value = 0;
  $('job-percent').textContent = '';
  $('job-track').textContent = '';
  $('job-result').textContent = '';
  $('cancel-button').disabled = false;
  $('job').scrollIntoView({ block: 'nearest' });
  try {
    const reply = await run(jobLine);
    $('job-result').textContent = `${t('Finished:')} ${reply.text}`;
    $('job-progress').value = 100;
    return reply;
  } catch (error) {
    $('job-result').textContent = `${t('Failed:')} ${error.message}`;
    return null;
  } finally {
    $('prompts').replaceChildren();
    $('cancel-button').disabled = true;
    setBusy(false);
  }
}

$('cancel-button').addEventListener('click', () => {
  connection.sendLine('cancel');
  $('job-state').textContent = t('Cancelling...');
});

$('burn-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (busy || session === null) return;
  try { await sendOptions(); } catch (error) { showProblem(error.message); return; }
  const line = $('closedisc').checked ? 'burnSession' : 'burnSession multi';
  await runJob((onLine) => connection.command(line, { onLine }));
  sessionClosed();
});

$('image-button').addEventListener('click', async () => {
  if (busy || session === null) return;
  try {
    if ($('joliet').checked) await connection.command('setJoliet');
    if ($('rockridge').checked) await connection.command('setRockRidge');
    const volume = $('volume').value.trim();
    if (volume) await connection.command(`setVolumeID ${encodeName(volume)}`);
  } catch (error) { showProblem(error.message); return; }
  const file = await saveFile(`${session || 'session'}.iso`);
  let sectors = 0;
  const reply = await runJob(async (onLine) => {
    const image = await createImage(connection, {
      onLine,
      onData: (bytes, n) => {
        file.write(bytes);
        if (n % 256 === 0) $('job-state').textContent = `${n} ${t('sectors')}`;
      },
    });
    sectors = image.sectors;
    return image.reply;
  });
  if (reply) {
    file.close();
    $('job-state').textContent = `${sectors} ${t('sectors')}`;
  } else {
    file.abort($('job-result').textContent);
  }
  sessionClosed();
});

for (const [id, line] of [['copy-button', 'burnCopy'], ['blank-fast', 'blank fast'], ['blank-all', 'blank all']])
  $(id).addEventListener('click', () => !busy && runJob((onLine) => connection.command(line, { onLine })));

start();
