// The client protocol of the burning server over a WebSocket on the
// server's own port: one protocol line per text message, the bytes of
// uploads and of an image in binary messages. Every command gets exactly one
// final reply ("OK ..." or "ERR ..."), so replies are matched to commands
// in the order the commands were sent; the lines before a reply belong to
// the command that reply ends.

const hex = (n, width) => n.toString(16).toUpperCase().padStart(width, '0');

// A name as the server reads it from a command line (and as the orvanta
// client writes it): the text read as UTF-8, every code point outside 33-126
// and "%" written as %XX, or %uXXXX above 255; any byte that begins no two-
// or three-byte sequence stands for itself.
export function encodeName(text) {
  const b = new TextEncoder().encode(text);
  const continuation = (k) => k < b.length && (b[k] & 0xc0) === 0x80;
  let out = '';
  for (let i = 0; i < b.length;) {
    let cp = b[i];
    let length = 1;
    if ((cp & 0xe0) === 0xc0 && continuation(i + 1)) {
      const v = ((cp & 0x1f) << 6) | (b[i + 1] & 0x3f);
      if (v >= 0x80) { cp = v; length = 2; }
    } else if ((cp & 0xf0) === 0xe0 && continuation(i + 1) && continuation(i + 2)) {
      const v = ((cp & 0x0f) << 12) | ((b[i + 1] & 0x3f) << 6) | (b[i + 2] & 0x3f);
      if (v >= 0x800) { cp = v; length = 3; }
    }
    if (cp >= 33 && cp <= 126 && cp !== 0x25) out += String.fromCharCode(cp);
    else if (cp <= 255) out += '%' + hex(cp, 2);
    else out += '%u' + hex(cp, 4);
    i += length;
  }
  return out;
}

// The reverse, for names the server sends encoded.
export function decodeName(text) {
  return text.replace(/%u([0-9A-Fa-f]{4})|%([0-9A-Fa-f]{2})/g,
                      (_, four, two) => String.fromCodePoint(parseInt(four ?? two, 16)));
}

export const isFinal = (line) => line.startsWith('OK') || line.startsWith('ERR');
// "OK text" / "ERR text": the text after the first blank.
export const replyText = (line) => (line.indexOf(' ') < 0 ? '' : line.slice(line.indexOf(' ') + 1));

export class ProtocolError extends Error {}

export class Connection {
  // url: ws://host:port/protocol of the page's own server.
  constructor(url) {
    this.url = url;
    this.pending = [];      // commands awaiting their final reply, oldest first
    this.partial = '';
    this.closed = false;
    this.onClose = null;    // (event) when the server or the network ends it
  }

  static pageURL(location = window.location) {
    return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/protocol`;
  }

  // Opens the connection and reads the greeting: resolves with its lines
  // (the last one "OK connected"), rejects with the server's refusal.
  open() {
    return new Promise((resolve, reject) => {
      this.ws = new WebSocket(this.url);
      this.ws.binaryType = 'arraybuffer';
      const greeting = this.expect();
      greeting.then((reply) => resolve(reply.lines), reject);
      this.ws.onmessage = (e) => this.received(e.data);
      this.ws.onclose = (e) => {
        this.closed = true;
        for (const p of this.pending.splice(0)) p.reject(new ProtocolError(`connection closed (${e.code})`));
        this.onClose?.(e);
      };
      this.ws.onerror = () => {};
    });
  }

  // Registers a reply to come; onLine sees each line before it.
  expect(onLine = null, onData = null) {
    return new Promise((resolve, reject) => {
      this.pending.push({ lines: [], onLine, onData, resolve, reject });
    });
  }

  received(data) {
    const head = this.pending[0];
    if (typeof data !== 'string') {
      head?.onData?.(new Uint8Array(data));
      return;
    }
    const text = this.partial + data;
    const lines = text.split('\n');
    this.partial = lines.pop();
    for (const line of lines) this.line(line);
  }

  line(line) {
    const head = this.pending[0];
    if (!head) return;  // nothing owes a reply: a line after a job went offline
    head.lines.push(line);
    head.onLine?.(line);
    if (!isFinal(line)) return;
    this.pending.shift();
    const result = { ok: line.startsWith('OK'), text: replyText(line), lines: head.lines };
    if (result.ok) head.resolve(result);
    else head.reject(Object.assign(new ProtocolError(result.text), { result }));
  }

  // Sends a command line now and resolves with its reply ({ok, text,
  // lines}); an ERR reply rejects with a ProtocolError carrying its text.
  command(line, { onLine = null, onData = null } = {}) {
    if (this.closed) return Promise.reject(new ProtocolError('connection closed'));
    const reply = this.expect(onLine, onData);
    this.ws.send(line);
    return reply;
  }

  // A line that gets no reply of its own: cancel and the accept commands
  // read by a job while it waits or runs.
  sendLine(line) { if (!this.closed) this.ws.send(line); }

  sendBytes(bytes) { if (!this.closed) this.ws.send(bytes); }

  // Waits while more than limit bytes are still to go out.
  async drain(limit) {
    while (!this.closed && this.ws.bufferedAmount > limit) await new Promise((r) => setTimeout(r, 4));
  }

  close() { this.ws?.close(1000); }
}

// What the greeting tells about the server.
export function features(greeting) {
  const f = { hints: new Set(), media: ['CD-R', 'CD-RW'], maxCopies: 1, maxSpeed: 0, info: [] };
  for (const line of greeting) {
    if (line.startsWith('INFO ')) { f.info.push(line.slice(5)); continue; }
    if (!line.startsWith('HINT ')) continue;
    const words = line.slice(5).split(' ');
    if (words[0] === 'maxCopies') f.maxCopies = Number(words[1]);
    else if (words[0] === 'maxSpeed') f.maxSpeed = Number(words[1]);
    else if (words[0] === 'maxMBTransferPerProject') f.maxMB = Number(words[1]);
    else if (words.every((w) => /^DVD[-+]RW?$/.test(w))) f.media.push(...words);
    else f.hints.add(words[0]);
  }
  return f;
}

// Uploads of files and tracks with their progress. onProgress(sentBytes)
// is called as the server confirms the bytes. The file is read in pieces
// of one command each, a few reads ahead of the piece going out: reading
// and sending then overlap, and every piece goes out as a buffer of its
// own, which the browser sends without copying it first.
const pieceBytes = 4 << 20;
const piecesInFlight = 4;
const readsAhead = 3;

// The file's pieces in order, the next ones read while one is used.
async function* slices(file) {
  const reads = [];
  let offset = 0;
  const readMore = () => {
    if (offset >= file.size) return;
    reads.push(file.slice(offset, Math.min(file.size, offset + pieceBytes)).arrayBuffer());
    offset += pieceBytes;
  };
  for (let i = 0; i < readsAhead; ++i) readMore();
  while (reads.length > 0) {
    const current = await reads.shift();
    readMore();
    yield current;
  }
}

// A file in pieces: putFileStart, then putFileContinue for each piece with
// its bytes, several pieces on the way at once, then putFileEnd. The first
// error stops sending: the server drops the bytes of the pieces already on
// their way.
export async function putFile(connection, name, file, { mode = 0o644, time, onProgress } = {}) {
  await connection.command(`putFileStart ${encodeName(name)}`);
  let confirmed = 0;
  const inFlight = [];
  let failure = null;
  // Each piece waits for the reply of the one piecesInFlight before it, so
  // no more than that many are buffered at once.
  for await (const bytes of slices(file)) {
    const reply = connection.command(`putFileContinue ${bytes.byteLength}`);
    connection.sendBytes(bytes);
    inFlight.push(reply.then(() => { confirmed += bytes.byteLength; onProgress?.(confirmed); },
                             (e) => { failure ??= e; }));
    if (inFlight.length >= piecesInFlight) await inFlight.shift();
    if (failure) break;
  }
  await Promise.all(inFlight);
  const seconds = Math.floor((time ?? file.lastModified ?? Date.now()) / 1000);
  const end = connection.command(`putFileEnd ${mode.toString(8)} ${seconds}`);
  if (failure) { await end.catch(() => {}); throw failure; }
  await end;
}

// An audio track: putTrack with its kind and size, then all its bytes.
export async function putTrack(connection, kind, file, { onProgress } = {}) {
  const reply = connection.command(`putTrack ${kind} ${file.size}`);
  let sent = 0;
  for await (const slice of slices(file)) {
    connection.sendBytes(slice);
    await connection.drain(pieceBytes);
    sent += slice.byteLength;
    onProgress?.(sent - connection.ws.bufferedAmount);
  }
  const result = await reply;
  onProgress?.(file.size);
  return result;
}

// The open session as an ISO image: the sectors that follow each "701"
// line, in order, each handed to onData as it arrives. Resolves with
// {sectors, reply}.
export async function createImage(connection, { onLine, onData } = {}) {
  let sectors = 0;
  const reply = await connection.command('createImage', {
    onLine,
    onData: (bytes) => {
      sectors += 1;
      onData?.(bytes, sectors);
    },
  });
  return { sectors, reply };
}
