#!/usr/bin/python3
# The client protocol over a WebSocket, spoken by Python's websockets library
# against the real server: one scenario per run, named on the command line.
# Prints what the server said; exits 1 (with the reason) when the server
# did not answer as it should.
#
#   websocket_client.py PORT SCENARIO [ARGUMENT]

import asyncio
import socket
import sys

import websockets

port = int(sys.argv[1])
scenario = sys.argv[2]
argument = sys.argv[3] if len(sys.argv) > 3 else ''
url = f'ws://127.0.0.1:{port}/protocol'
origin = f'http://127.0.0.1:{port}'


def fail(text):
    print('FAILED:', text)
    sys.exit(1)


class Lines:
    """The server's text frames split into lines; binary frames kept apart."""

    def __init__(self, ws):
        self.ws = ws
        self.pending = []

    async def frame(self):
        return await asyncio.wait_for(self.ws.recv(), 60)

    async def line(self):
        while not self.pending:
            f = await self.frame()
            if isinstance(f, bytes):
                fail(f'bytes where a line was due: {len(f)}')
            if not f.endswith('\n'):
                fail(f'a text frame without its line end: {f!r}')
            self.pending = f[:-1].split('\n')
        return self.pending.pop(0)

    async def final(self):
        lines = []
        while True:
            l = await self.line()
            lines.append(l)
            if l.startswith('OK') or l.startswith('ERR'):
                return lines

    async def reply(self, command):
        await self.ws.send(command)
        return (await self.final())[-1]


def expect(got, want):
    if got != want:
        fail(f'{got!r} instead of {want!r}')


async def logged_in(ws):
    c = Lines(ws)
    greeting = await c.final()
    print('\n'.join(greeting))
    expect(greeting[0], 'INFO DORizuver Pro 2.6.6')
    expect(greeting[-1], 'OK connected')
    expect(await c.reply('setProtocol 4'), 'OK ')
    expect(await c.reply('login bob secret'), 'OK LOGIN completed')
    return c


async def session():
    async with websockets.connect(url, origin=origin) as ws:
        c = await logged_in(ws)
        expect(await c.reply('newSession web'), 'OK ')
        # A whole file: its bytes in one binary frame after the line.
        await ws.send('putFile /docs/Gr%FC%DFe%20a.txt 11 644 1300000000')
        await ws.send(b'hello world')
        expect((await c.final())[-1], 'OK file stored')
        # A file in pieces, the bytes of one piece spread over two frames and
        # those of another in a frame of their own.
        expect(await c.reply('putFileStart /docs/sub/big.bin'), 'OK file created')
        block = bytes(i % 251 for i in range(70000))
        await ws.send('putFileContinue 70000')
        await ws.send(block[:30000])
        await ws.send(block[30000:])
        expect((await c.final())[-1], 'OK file continued')
        await ws.send('putFileContinue 3')
        await ws.send(b'end')
        expect((await c.final())[-1], 'OK file continued')
        expect(await c.reply('putFileEnd 600 1200000000'), 'OK file closed')
        # Several lines in one message are several commands.
        await ws.send('noop\nnoop\n')
        expect((await c.final())[-1], 'OK ')
        expect((await c.final())[-1], 'OK ')
        # The browser's pings are answered.
        pong = await ws.ping(b'are you there')
        await asyncio.wait_for(pong, 10)
        expect(await c.reply('closeSession'), 'OK ')
        await ws.send('getSessionInfo web')
        info = await c.final()
        expect(info, ['HINT files 2', 'HINT tracks 1', 'OK '])
        await ws.send('quit')
        expect((await c.final())[-1], 'OK ')
        try:
            await asyncio.wait_for(ws.recv(), 10)
            fail('a frame after quit')
        except websockets.ConnectionClosedOK as e:
            print('closed', e.rcvd.code)
            expect(e.rcvd.code, 1000)


async def image():
    async with websockets.connect(url, origin=origin, max_size=1 << 20) as ws:
        c = await logged_in(ws)
        expect(await c.reply('newSession img'), 'OK ')
        await ws.send('putFile /readme.txt 12 644 1300000000')
        await ws.send(b'image bytes\n')
        expect((await c.final())[-1], 'OK file stored')
        expect(await c.reply('setRockRidge'), 'OK ')
        await ws.send('createImage')
        sectors = 0
        with open(argument, 'wb') as out:
            while True:
                l = await c.line()
                if l.startswith('OK') or l.startswith('ERR'):
                    expect(l, 'OK cdrecord success')
                    break
                if l.startswith('701 '):
                    data = await c.frame()
                    if not isinstance(data, bytes) or len(data) != 2048:
                        fail(f'a sector of {len(data)} bytes')
                    out.write(data)
                    sectors += 1
        print('sectors', sectors)


async def refused():
    # Another site's page, and a client that names no page at all.
    for o in ['http://evil.example', f'http://127.0.0.1:{port + 1}', None]:
        try:
            async with websockets.connect(url, origin=o):
                fail(f'the server took Origin {o}')
        except websockets.InvalidStatusCode as e:
            print('Origin', o, 'status', e.status_code)
            expect(e.status_code, 403)


async def full():
    # The server already has as many clients as it takes.
    async with websockets.connect(url, origin=origin) as ws:
        c = Lines(ws)
        greeting = await c.final()
        print('\n'.join(greeting))
        expect(greeting[-1], 'ERR 1 users (the maximum) are already connected')
        try:
            await asyncio.wait_for(ws.recv(), 10)
            fail('a frame after the refusal')
        except websockets.ConnectionClosedOK as e:
            expect(e.rcvd.code, 1000)


def unmasked():
    # A client that breaks the framing: the server closes with 1002.
    s = socket.create_connection(('127.0.0.1', port), 10)
    s.sendall((f'GET /protocol HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
               f'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
               f'Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\n\r\n').encode())
    head = b''
    while b'\r\n\r\n' not in head:
        head += s.recv(1)
    print(head.decode().split('\r\n')[0])
    if b'Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=' not in head:
        fail(head.decode())
    s.sendall(b'\x81\x04noop')
    data = b''
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        data += piece
    at = data.find(b'\x88')
    # The greeting's text frames come first, then the close frame.
    if at < 0 or data[at + 2:at + 4] != b'\x03\xea':
        fail(repr(data[-40:]))
    print('close 1002', data[at + 4:at + 2 + data[at + 1]].decode())


if scenario == 'unmasked':
    unmasked()
else:
    asyncio.run({'session': session, 'image': image, 'refused': refused, 'full': full}[scenario]())
print('PASSED', scenario)
