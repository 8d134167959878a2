// A file the page saves while its bytes still arrive (an ISO image). Where
// the browser runs service workers (https, or a page of this machine) the
// bytes go through download-worker.js straight to the disk; elsewhere they
// are kept in memory and saved once complete.

const workerReady = 'serviceWorker' in navigator && window.isSecureContext
  ? navigator.serviceWorker.register('/client/download-worker.js', { scope: '/client/' })
    .then(() => navigator.serviceWorker.ready)
    .catch(() => null)
  : Promise.resolve(null);

// Bytes are handed to the worker in batches of this size: one message per
// 2 KB sector would cost more than the copying.
const batchBytes = 1 << 20;

// Resolves with { write(bytes), close(), abort(reason), streamed }.
export async function saveFile(name) {
  const registration = await Promise.race([workerReady, new Promise((r) => setTimeout(() => r(null), 3000))]);
  if (!registration?.active) return inMemory(name);
  const channel = new MessageChannel();
  const id = crypto.randomUUID();
  let cancelled = false;
  const ready = new Promise((resolve) => {
    channel.port1.onmessage = ({ data }) => {
      if (data?.ready) resolve();
      if (data?.cancelled) cancelled = true;
    };
  });
  registration.active.postMessage({ download: id, name, port: channel.port2 }, [channel.port2]);
  await ready;
  // A frame's navigation to the address is answered by the worker, and the
  // browser turns the answer into a download.
  document.querySelector('iframe.download')?.remove();
  const frame = Object.assign(document.createElement('iframe'), { className: 'download', hidden: true,
                                                                 src: `/client/download/${id}` });
  frame.setAttribute('aria-hidden', 'true');
  document.body.append(frame);

  let parts = [];
  let held = 0;
  const flush = () => {
    if (held === 0 || cancelled) return;
    const buffer = new Uint8Array(held);
    let at = 0;
    for (const p of parts) { buffer.set(p, at); at += p.byteLength; }
    parts = [];
    held = 0;
    channel.port1.postMessage(buffer.buffer, [buffer.buffer]);
  };
  return {
    streamed: true,
    write(bytes) {
      parts.push(bytes);
      held += bytes.byteLength;
      if (held >= batchBytes) flush();
    },
    close() { flush(); channel.port1.postMessage({ done: true }); },
    abort(reason) { channel.port1.postMessage({ error: String(reason) }); },
  };
}

function inMemory(name) {
  const parts = [];
  return {
    streamed: false,
    write(bytes) { parts.push(bytes); },
    close() {
      const url = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
      const link = Object.assign(document.createElement('a'), { href: url, download: name });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    },
    abort() { parts.length = 0; },
  };
}
