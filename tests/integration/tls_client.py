#!/usr/bin/python3
# The TLS port spoken by Python's ssl module against the real server: one
# scenario per run, named on the command line. Prints what it saw; exits 1
# (with the reason) when the server did not answer as it should.
#
#   tls_client.py PORT SCENARIO [ARGUMENT]

import asyncio
import socket
import ssl
import sys
import time

port = int(sys.argv[1])
scenario = sys.argv[2]
argument = sys.argv[3] if len(sys.argv) > 3 else ''


def fail(text):
    print('FAILED:', text)
    sys.exit(1)


def expect(got, want):
    if got != want:
        fail(f'{got!r} instead of {want!r}')


def context(minimum=ssl.TLSVersion.TLSv1_2, maximum=None):
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    c.minimum_version = minimum
    if maximum is not None:
        c.maximum_version = maximum
    return c


def connect(ctx=None):
    raw = socket.create_connection(('127.0.0.1', port), timeout=30)
    return (ctx or context()).wrap_socket(raw)


class Lines:
    def __init__(self, s):
        self.s = s
        self.f = s.makefile('rb')

    def line(self):
        l = self.f.readline()
        if not l:
            fail('the connection ended')
        return l.decode('latin-1').rstrip('\n')

    def final(self):
        lines = []
        while True:
            l = self.line()
            lines.append(l)
            if l.startswith('OK') or l.startswith('ERR'):
                return lines

    def send(self, text):
        self.s.sendall(text.encode('latin-1') + b'\n')

    def reply(self, command):
        self.send(command)
        return self.final()[-1]


def logged_in(c):
    greeting = c.final()
    print('\n'.join(greeting))
    expect(greeting[-1], 'OK connected')
    expect(c.reply('setProtocol 4'), 'OK ')
    expect(c.reply('login bob secret'), 'OK LOGIN completed')


def protocol(switch):
    s = connect()
    print('version', s.version(), 'cipher', s.cipher()[0])
    print('fingerprint', 'SHA256:' + ':'.join(f'{b:02X}' for b in __import__('hashlib').sha256(
        s.getpeercert(binary_form=True)).digest()))
    c = Lines(s)
    if switch:
        s.sendall(b'TAVP\n')
    logged_in(c)
    expect(c.reply('newSession tls'), 'OK ')
    block = bytes(i % 251 for i in range(200000))
    c.send(f'putFile /big.bin {len(block)} 644 1300000000')
    s.sendall(block)
    expect(c.final()[-1], 'OK file stored')
    expect(c.reply('closeSession'), 'OK ')
    c.send('getSessionInfo tls')
    expect(c.final(), ['HINT files 1', 'HINT tracks 1', 'OK '])
    expect(c.reply('quit'), 'OK ')
    print('PASSED', scenario)


def page():
    s = connect()
    s.sendall(b'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n')
    data = b''
    while True:
        d = s.recv(65536)
        if not d:
            break
        data += d
    head = data.split(b'\r\n', 1)[0].decode()
    print(head)
    expect(head.split(' ')[1], '200')
    if b'<html' not in data.lower():
        fail('no page')
    print('PASSED page')


def websocket():
    import websockets

    async def run():
        url = f'wss://127.0.0.1:{port}/protocol'
        origin = f'https://127.0.0.1:{port}'
        async with websockets.connect(url, origin=origin, ssl=context()) as ws:
            lines = []
            while not lines or not lines[-1].startswith('OK'):
                f = await asyncio.wait_for(ws.recv(), 30)
                lines += f[:-1].split('\n')
            expect(lines[-1], 'OK connected')
            await ws.send('login bob secret')
            expect(await asyncio.wait_for(ws.recv(), 30), 'OK LOGIN completed\n')
    asyncio.run(run())
    print('PASSED websocket')


def old_tls():
    # TLS 1.1 and older are not spoken.
    try:
        ctx = context(ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1)
        ctx.set_ciphers('ALL:@SECLEVEL=0')
        connect(ctx)
    except (ssl.SSLError, ConnectionError, OSError) as e:
        print('refused:', e)
        print('PASSED old')
        return
    fail('TLS 1.1 was accepted')


def read_until_closed(s, seconds):
    s.settimeout(seconds)
    start = time.monotonic()
    try:
        while s.recv(4096):
            pass
    except socket.timeout:
        fail('not closed')
    except ConnectionError:
        pass
    return time.monotonic() - start


def plain():
    # A client of the plain protocol that came to the wrong port: no greeting,
    # no page, just the end of the connection.
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    s.sendall(b'GET / HTTP/1.0\r\n\r\n')
    data = b''
    try:
        while True:
            d = s.recv(4096)
            if not d:
                break
            data += d
    except ConnectionError:
        pass
    if b'HTTP' in data or b'OK' in data:
        fail(f'an answer in the clear: {data!r}')
    print('PASSED plain', len(data))


def half():
    # The first bytes of a hello, then nothing: closed once the handshake's
    # time is up.
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    s.sendall(bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00]))
    took = read_until_closed(s, 30)
    print('closed after', round(took, 1))
    print('PASSED half')


def slowrequest():
    # After the handshake, a request that never ends: the request's time
    # holds over TLS as it does in the clear.
    s = connect()
    s.sendall(b'GET / HTTP/1.0\r\nHost: x\r\n')
    took = read_until_closed(s, 30)
    print('closed after', round(took, 1))
    print('PASSED slowrequest')


def silent():
    # A peer that never says hello is closed the same way.
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    took = read_until_closed(s, 30)
    print('closed after', round(took, 1))
    print('PASSED silent')


def crowd():
    # Handshakes that do not come hold their address's places of the
    # dispatch: beyond them a connection is closed at once.
    waiting = [socket.create_connection(('127.0.0.1', port), timeout=30) for _ in range(8)]
    time.sleep(1)
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    took = read_until_closed(s, 5)
    print('ninth closed after', round(took, 1))
    for w in waiting:
        w.close()
    time.sleep(1)
    c = Lines(connect())
    expect(c.final()[-1], 'OK connected')
    print('PASSED crowd')


def probe():
    # Broken records, in many shapes, each on a connection of its own; the
    # server answers a proper handshake after all of them.
    import random
    rnd = random.Random(int(argument or '36'))
    hello = None
    for i in range(60):
        s = socket.create_connection(('127.0.0.1', port), timeout=30)
        kind = i % 4
        if kind == 0:
            data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 600)))
        elif kind == 1:
            # A handshake record header with a length far beyond its bytes.
            data = bytes([0x16, 0x03, 0x03, 0xff, 0xff]) + bytes(rnd.randrange(256) for _ in range(100))
        elif kind == 2:
            # A hello whose body is noise.
            body = bytes(rnd.randrange(256) for _ in range(200))
            data = bytes([0x16, 0x03, 0x01, 0x00, len(body) + 4, 0x01, 0x00, 0x00, len(body)]) + body
        else:
            # An alert, then garbage.
            data = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28]) + bytes(rnd.randrange(256) for _ in range(50))
        try:
            s.sendall(data)
            s.settimeout(15)
            while s.recv(4096):
                pass
        except (ConnectionError, socket.timeout):
            pass
        s.close()
    s = connect()
    c = Lines(s)
    expect(c.final()[-1], 'OK connected')
    print('PASSED probe')


scenarios = {
    'protocol': lambda: protocol(False),
    'switch': lambda: protocol(True),
    'page': page,
    'websocket': websocket,
    'old': old_tls,
    'plain': plain,
    'half': half,
    'silent': silent,
    'slowrequest': slowrequest,
    'probe': probe,
    'crowd': crowd,
}
scenarios[scenario]()
