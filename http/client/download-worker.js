// Saves a download to disk as it arrives. The page hands the bytes over a
// message port; the browser reads them from the stream this worker answers
// the download's address with, and writes them to the file as they come.
// Nothing stays here beyond what the disk has not taken yet.

const downloads = new Map();  // id -> { stream, name }

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

// { download: id, name, port }: a download to come. The port then carries
// ArrayBuffers, and at the end { done: true } or { error: text }.
self.addEventListener('message', (event) => {
  const { download, name, port } = event.data ?? {};
  if (typeof download !== 'string' || !port) return;
  let controller;
  const stream = new ReadableStream({
    start(c) { controller = c; },
    // The user cancelled the download: the page stops sending.
    cancel() {
      downloads.delete(download);
      port.postMessage({ cancelled: true });
      port.close();
    },
  });
  port.onmessage = ({ data }) => {
    try {
      if (data instanceof ArrayBuffer) controller.enqueue(new Uint8Array(data));
      else if (data?.done) { controller.close(); port.close(); }
      else if (data?.error) { controller.error(new Error(data.error)); port.close(); }
    } catch {
      // The stream is gone already (cancelled): nothing to do.
    }
  };
  downloads.set(download, { stream, name: String(name || 'download') });
  port.postMessage({ ready: true });
});

self.addEventListener('fetch', (event) => {
  const prefix = new URL('download/', self.registration.scope).pathname;
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith(prefix)) return;
  const id = url.pathname.slice(prefix.length);
  const entry = downloads.get(id);
  downloads.delete(id);
  if (!entry) {
    event.respondWith(new Response('', { status: 404 }));
    return;
  }
  event.respondWith(new Response(entry.stream, {
    headers: {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(entry.name)}`,
      'X-Content-Type-Options': 'nosniff',
    },
  }));
});
