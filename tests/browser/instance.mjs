// A server instance of its own for a browser test: a temporary directory
// with the configuration, spool, log and web directories and the simulated
// drive world, the real build/bin/DORizuver started in the foreground, and
// a line-protocol client for the jobs the pages are to show.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const binDir = process.env.DZ_BIN_DIR;
export const sourceDir = process.env.DZ_SOURCE_DIR;
export const screenshotDir = process.env.DZ_SCREENSHOT_DIR;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitForPort(port, seconds) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

export class Instance {
  constructor(extraLines = []) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-browser-'));
    this.extraLines = extraLines;
    for (const d of ['etc', 'spool', 'log', 'http', 'export', 'projects', 'sim'])
      fs.mkdirSync(path.join(this.dir, d));
    fs.cpSync(path.join(sourceDir, 'http'), path.join(this.dir, 'http'), { recursive: true });
    // Run by an ordinary user, the server is that user (the reload refuses
    // another) and must be able to use its accounts file (root need not).
    if (process.geteuid() !== 0) {
      const id = (flag) => execFileSync('id', [flag], { encoding: 'utf8' }).trim();
      fs.writeFileSync(this.file('etc/config-root'), `user=${id('-un')}\ngroup=${id('-gn')}\n`);
      fs.writeFileSync(this.file('etc/accounts'), '');
    }
  }

  file(rel) { return path.join(this.dir, rel); }
  get configFile() { return this.file('etc/config'); }
  get password() { return fs.readFileSync(this.file('etc/password'), 'utf8').split('\n')[0]; }
  url(p) { return `http://127.0.0.1:${this.port}${p}`; }

  env() {
    return {
      ...process.env,
      DORizuverConfigDir: this.file('etc'),
      pidFile: this.file('pid'),
      BINDIR: binDir,
      DORizuverSimulation: this.file('sim'),
    };
  }

  drivesim(...args) {
    return execFileSync(path.join(binDir, 'drivesim'), args, { env: this.env(), encoding: 'utf8' });
  }

  async start() {
    this.port = await freePort();
    const lines = [
      `portNo=${this.port}`, `spoolDir=${this.file('spool')}`, `logDir=${this.file('log')}`,
      `httpDir=${this.file('http')}`, `exportDir=${this.file('export')}`,
      `projectsDir=${this.file('projects')}`, 'simulation=on', ...this.extraLines,
    ];
    fs.writeFileSync(this.configFile, lines.join('\n') + '\n');
    this.drivesim('init');
    const out = fs.openSync(this.file('server.out'), 'a');
    this.child = spawn(path.join(binDir, 'DORizuver'), ['--fg', '--stdout', `--config=${this.configFile}`],
                       { env: this.env(), stdio: ['ignore', out, out] });
    if (!(await waitForPort(this.port, 30)))
      throw new Error(`the server did not listen on ${this.port}:\n${this.output()}`);
  }

  output() {
    try { return fs.readFileSync(this.file('server.out'), 'utf8'); } catch { return ''; }
  }

  async stop(keep = false) {
    if (this.child && this.child.exitCode === null) {
      const done = new Promise((r) => this.child.on('exit', r));
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      await done;
      clearTimeout(timer);
    }
    if (!keep) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The line protocol, switched on at once with "TAVP".
export class Client {
  static async connect(port) {
    const c = new Client();
    await new Promise((resolve, reject) => {
      c.socket = net.connect(port, '127.0.0.1', resolve);
      c.socket.on('error', reject);
    });
    c.buffer = '';
    c.waiters = [];
    c.socket.setEncoding('latin1');
    c.socket.on('data', (d) => { c.buffer += d; c.wake(); });
    c.socket.on('end', () => { c.ended = true; c.wake(); });
    c.socket.write('TAVP\n');
    return c;
  }

  wake() { for (const w of this.waiters.splice(0)) w(); }

  async line(seconds = 30) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const lf = this.buffer.indexOf('\n');
      if (lf >= 0) {
        const l = this.buffer.slice(0, lf);
        this.buffer = this.buffer.slice(lf + 1);
        return l;
      }
      if (this.ended || Date.now() > end) return null;
      await new Promise((r) => { this.waiters.push(r); setTimeout(r, 200); });
    }
  }

  // Every line up to the final "OK ..." or "ERR ..." reply.
  async untilFinal(seconds = 30) {
    const lines = [];
    for (;;) {
      const l = await this.line(seconds);
      if (l === null) return lines;
      lines.push(l);
      if (l.startsWith('OK') || l.startsWith('ERR')) return lines;
    }
  }

  async reply(command, seconds = 30) {
    this.socket.write(command + '\n');
    const lines = await this.untilFinal(seconds);
    return lines[lines.length - 1] ?? '';
  }

  send(command) { this.socket.write(command + '\n'); }
  close() { this.socket.destroy(); }
}

// The crypt hash (salt "Bd") of the password "secret": bob's accounts line.
export const bobAccount = 'bob:Bd7yuoW2d3w:\n';

// A client logged in as bob (the instance's accounts file holds bobAccount).
export async function loggedInClient(port) {
  const c = await Client.connect(port);
  const greeting = await c.untilFinal();
  if (greeting.at(-1) !== 'OK connected') throw new Error(`no greeting:\n${greeting.join('\n')}`);
  for (const [command, expected] of [['setProtocol 4', 'OK '], ['login bob secret', 'OK LOGIN completed']]) {
    const reply = await c.reply(command);
    if (reply !== expected) throw new Error(`${command}: ${reply}`);
  }
  return c;
}

// Debian's Chromium, headless, through playwright-core.
export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({ executablePath: process.env.DZ_CHROMIUM || '/usr/bin/chromium', headless: true,
                           args: ['--no-sandbox'] });
}

export function screenshotPath(name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  return path.join(screenshotDir, name);
}
