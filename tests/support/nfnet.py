"""The engine's wire protocols in plain Python, for the network tests.

One module holds every peer the tests use: a connection endpoint with the
reliable/unreliable packet header, a fake client for the connectionless
protocol, a fake server for the connect handshake, a lossy relay, and the
remote-console packet forms (with a small pure-Python MD4 for the HMAC),
a game client that signs on, reads the NF7 server messages and entity
frames, and sends movement commands, a client that downloads files in-band,
a game server that serves in-band downloads (honestly or not), and a reader
of per-client demo files.
Run as a script, the first argument names a scenario; each scenario prints
its bound ports on the first line, then one result per line, and stops on
its own within a bounded time.
"""
import binascii
import hmac
import random
import select
import socket
import struct
import sys
import time

PREFIX = b'\xff\xff\xff\xff'
# Seconds that bound a wait on the engine: reached only when something is
# wrong, as kProgramTimeout of support/engine_harness.h (the engine may run
# under an emulator on a busy machine). A wait that a clear event can end
# early ends on it.
PROGRAM_TIMEOUT = 300
DATA, ACK, EOM, UNRELIABLE, CTL = 0x00010000, 0x00020000, 0x00080000, 0x00100000, 0x80000000
FRAGMENT = 1024


# ---- MD4 (RFC 1320), as a hashlib-style object so hmac can use it ----

def _rol(x, n):
    x &= 0xffffffff
    return ((x << n) | (x >> (32 - n))) & 0xffffffff


class MD4:
    digest_size = 16
    block_size = 64

    def __init__(self, data=b''):
        self._data = b''
        self.update(data)

    def update(self, data):
        self._data += bytes(data)

    def copy(self):
        return MD4(self._data)

    def digest(self):
        msg = self._data
        length = (8 * len(msg)) & 0xffffffffffffffff
        msg += b'\x80' + b'\x00' * ((55 - len(msg)) % 64) + struct.pack('<Q', length)
        a, b, c, d = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
        f = lambda x, y, z: (x & y) | (~x & z)
        g = lambda x, y, z: (x & y) | (x & z) | (y & z)
        h = lambda x, y, z: x ^ y ^ z
        for off in range(0, len(msg), 64):
            X = struct.unpack('<16I', msg[off:off + 64])
            A, B, C, D = a, b, c, d
            for i in range(16):
                k, s = i, (3, 7, 11, 19)[i % 4]
                if i % 4 == 0: A = _rol(A + f(B, C, D) + X[k], s)
                elif i % 4 == 1: D = _rol(D + f(A, B, C) + X[k], s)
                elif i % 4 == 2: C = _rol(C + f(D, A, B) + X[k], s)
                else: B = _rol(B + f(C, D, A) + X[k], s)
            for i in range(16):
                k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
                if i % 4 == 0: A = _rol(A + g(B, C, D) + X[k] + 0x5a827999, s)
                elif i % 4 == 1: D = _rol(D + g(A, B, C) + X[k] + 0x5a827999, s)
                elif i % 4 == 2: C = _rol(C + g(D, A, B) + X[k] + 0x5a827999, s)
                else: B = _rol(B + g(C, D, A) + X[k] + 0x5a827999, s)
            order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
            for i in range(16):
                k, s = order[i], (3, 9, 11, 15)[i % 4]
                if i % 4 == 0: A = _rol(A + h(B, C, D) + X[k] + 0x6ed9eba1, s)
                elif i % 4 == 1: D = _rol(D + h(A, B, C) + X[k] + 0x6ed9eba1, s)
                elif i % 4 == 2: C = _rol(C + h(D, A, B) + X[k] + 0x6ed9eba1, s)
                else: B = _rol(B + h(C, D, A) + X[k] + 0x6ed9eba1, s)
            a, b, c, d = [(x + y) & 0xffffffff for x, y in zip((a, b, c, d), (A, B, C, D))]
        return struct.pack('<4I', a, b, c, d)

    def hexdigest(self):
        return self.digest().hex()


def hmac_md4(key, message):
    return hmac.new(key, message, MD4).digest()


# ---- packets ----

def header(flags, payload, sequence):
    return struct.pack('>II', flags | (len(payload) + 8), sequence) + payload


def parse_header(packet):
    word, sequence = struct.unpack('>II', packet[:8])
    return word & 0xffff0000, word & 0xffff, sequence, packet[8:]


def control(code, body):
    packet = struct.pack('>I', 0) + bytes([code]) + body
    return struct.pack('>I', CTL | len(packet)) + packet[4:]


def rcon_plain(password, command):
    return PREFIX + b'rcon ' + password + b' ' + command


def rcon_time(password, command, when=None):
    when = time.time() if when is None else when
    signed = b'%d.%06d ' % (int(when), random.randrange(1000000)) + command
    return PREFIX + b'srcon HMAC-MD4 TIME ' + hmac_md4(password, signed) + b' ' + signed


def rcon_challenge(password, challenge, command):
    signed = challenge + b' ' + command
    return PREFIX + b'srcon HMAC-MD4 CHALLENGE ' + hmac_md4(password, signed) + b' ' + signed


def udp(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', port))
    return s


def receive(s, timeout):
    """One datagram within timeout seconds, or (None, None)."""
    ready, _, _ = select.select([s], [], [], timeout)
    if not ready:
        return None, None
    return s.recvfrom(65536)


def receive_all(s, timeout):
    out, end = [], time.time() + timeout
    while True:
        data, _ = receive(s, max(0.0, end - time.time()))
        if data is None:
            return out
        out.append(data)


def say(*words):
    print(*words, flush=True)


def wait_go():
    """The engine side tells us it is pumping by closing our stdin."""
    sys.stdin.read()


# ---- a connection endpoint: the receiving and sending halves ----

class Endpoint:
    def __init__(self, s, peer):
        self.s, self.peer = s, peer
        self.receive_sequence = 0
        self.assembling = b''
        self.messages = []
        self.acks = []
        self.duplicates = 0
        self.ahead = 0  # reliable packets past the one expected: a peer that did not start over with us

    def on_packet(self, packet):
        flags, length, sequence, payload = parse_header(packet)
        if length != len(packet):
            return 'badlength'
        if flags & ACK:
            self.acks.append(sequence)
            return 'ack'
        if flags & DATA:
            self.s.sendto(header(ACK, b'', sequence), self.peer)
            if sequence != self.receive_sequence:
                self.duplicates += 1
                # A peer sends a fragment only once the one before is
                # acknowledged: one further on belongs to an older connection.
                if sequence > self.receive_sequence:
                    self.ahead += 1
                return 'duplicate'
            self.receive_sequence += 1
            self.assembling += payload
            if flags & EOM:
                self.messages.append(self.assembling)
                self.assembling = b''
            return 'data'
        return 'other'

    def commands(self, packet, protocol='NF7'):
        """Takes a reliable packet: the (kind, value) pairs of the client
        messages it completed."""
        before = len(self.messages)
        self.on_packet(packet)
        return [pair for message in self.messages[before:] for pair in decode_client_messages(protocol, message)]


# ---- scenarios ----

def scenario_reliable(engine_port):
    """Fragments, acknowledgement, a resend after loss and a duplicated
    reliable message, against one engine connection."""
    s = udp()
    peer = ('127.0.0.1', engine_port)
    say(s.getsockname()[1])
    wait_go()
    # The engine sends a 1025-byte message: drop its first fragment once.
    first, _ = receive(s, 10)
    flags, length, sequence, payload = parse_header(first)
    say('fragment', '%08x' % struct.unpack('>I', first[:4])[0], sequence, len(payload))
    again, _ = receive(s, 10)
    say('resent', '%08x' % struct.unpack('>I', again[:4])[0], parse_header(again)[2], int(again == first))
    s.sendto(header(ACK, b'', 0), peer)
    last, _ = receive(s, 10)
    say('fragment', '%08x' % struct.unpack('>I', last[:4])[0], parse_header(last)[2], len(last) - 8)
    whole = payload + last[8:]
    say('message', len(whole), int(whole == bytes(i % 251 for i in range(1025))))
    s.sendto(header(ACK, b'', 1), peer)
    # A reliable message to the engine, sent twice: acknowledged twice.
    packet = header(DATA | EOM, b'hello once', 0)
    s.sendto(packet, peer)
    s.sendto(packet, peer)
    acks = []
    for _ in range(2):
        data, _ = receive(s, 10)
        if data is not None:
            acks.append('%08x:%d' % struct.unpack('>II', data[:8]))
    say('acks', *acks)
    # An unreliable message three sequence numbers ahead of the expected one.
    s.sendto(header(UNRELIABLE, b'late', 3), peer)
    say('done')


def scenario_relay(port_a, port_b, loss, seed):
    """Forwards between two engine sockets, dropping packets at random in
    both directions, until told to stop."""
    rng = random.Random(seed)
    side_a, side_b = udp(), udp()
    engine_a, engine_b = ('127.0.0.1', port_a), ('127.0.0.1', port_b)
    say(side_a.getsockname()[1], side_b.getsockname()[1])
    forwarded = dropped = 0
    end = time.time() + PROGRAM_TIMEOUT
    while time.time() < end:
        ready, _, _ = select.select([side_a, side_b, sys.stdin], [], [], 1.0)
        if sys.stdin in ready and not sys.stdin.read(1):
            break
        for s in ready:
            if s is sys.stdin:
                continue
            data, _ = s.recvfrom(65536)
            if rng.random() < loss:
                dropped += 1
                continue
            forwarded += 1
            (side_b if s is side_a else side_a).sendto(data, engine_b if s is side_a else engine_a)
    say('forwarded', forwarded, 'dropped', dropped)


def scenario_server_queries(server_port):
    """Challenge, info, status and legacy info requests, protocol and full
    server rejections and an accepted connect, against an engine server."""
    server = ('127.0.0.1', server_port)
    c = udp()
    say(c.getsockname()[1])

    def ask(packet, s=c):
        s.sendto(packet, server)
        data, _ = receive(s, 2)
        return data

    def show(name, data):
        say(name, 'none' if data is None else data.hex())

    first = ask(PREFIX + b'getchallenge')
    show('challenge', first)
    show('challenge_again', ask(PREFIX + b'getchallenge'))
    show('info', ask(PREFIX + b'getinfo'))
    show('info_challenge', ask(PREFIX + b'getinfo xyz'))
    show('status', ask(PREFIX + b'getstatus'))
    show('legacy_info', ask(control(2, b'MORVO\x00\x03')))
    show('legacy_info_wrong_game', ask(control(2, b'OTHER\x00\x03')))
    challenge = first[4 + len('challenge '):] if first else b''
    show('connect_wrong_protocol', ask(PREFIX + b'connect\\protocol\\other 1\\challenge\\' + challenge))
    show('connect_foreign_challenge', ask(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\AAAAAAAAAAA'))
    show('connect', ask(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge))
    show('connect_again', ask(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge))
    # A second player while the one slot is taken.
    other = udp()
    theirs = ask(PREFIX + b'getchallenge', other)
    their_challenge = theirs[4 + len('challenge '):] if theirs else b''
    show('connect_full', ask(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + their_challenge, other))
    show('legacy_connect_full', ask(control(1, b'MORVO\x00\x03'), other))
    show('legacy_connect_version', ask(control(1, b'MORVO\x00\x02'), other))
    show('ping', ask(PREFIX + b'ping'))
    # A burst from one host: only a few replies.
    burst = udp()
    for _ in range(20):
        burst.sendto(PREFIX + b'getinfo', server)
    say('burst_replies', len(receive_all(burst, 1.5)))
    say('done')


def scenario_silent():
    """A port that never answers; reports what reached it when told to stop."""
    s = udp()
    say(s.getsockname()[1])
    wait_go()
    packets = receive_all(s, 0.2)
    say('packets', len(packets))
    for p in packets:
        say('packet', p.hex())


def scenario_fake_server():
    """Answers the engine's connect sequence; another host first tries to
    refuse and to take the connection."""
    s, intruder = udp(), udp()
    say(s.getsockname()[1])
    client = None
    end = time.time() + PROGRAM_TIMEOUT
    while time.time() < end:
        data, sender = receive(s, 1.0)
        if data is None:
            continue
        if data == PREFIX + b'getchallenge':
            client = sender
            intruder.sendto(PREFIX + b'reject Go away', client)
            intruder.sendto(PREFIX + b'accept', client)
            intruder.sendto(PREFIX + b'challenge BADBADBADBA', client)
            time.sleep(0.2)
            s.sendto(PREFIX + b'challenge k3yK3yk3yK3', client)
        elif data.startswith(PREFIX + b'connect\\'):
            say('connect', data[4:].decode('latin-1'))
            s.sendto(PREFIX + b'accept\n', client)  # seven bytes: not an acceptance
            time.sleep(0.2)
            s.sendto(PREFIX + b'accept', client)
            say('accepted')
            break
    intruder_heard = receive_all(intruder, 0.3)
    say('intruder_heard', len(intruder_heard))
    say('done')


def scenario_rcon_server(server_port, password):
    """Signed requests to an engine server: good ones, stale, replayed,
    wrongly signed and plain ones."""
    server = ('127.0.0.1', server_port)
    password = password.encode()
    c = udp()
    say(c.getsockname()[1])

    def replies(packet, timeout=0.4):
        c.sendto(packet, server)
        return b'|'.join(receive_all(c, timeout))

    good = rcon_time(password, b'echo time signed')
    say('time', replies(good).hex())
    say('time_replayed', replies(good).hex())
    say('time_stale', replies(rcon_time(password, b'echo stale', time.time() - 60)).hex())
    say('time_wrong_key', replies(rcon_time(b'wrong', b'echo wrong')).hex())
    c.sendto(PREFIX + b'getchallenge', server)
    data, _ = receive(c, 5)
    challenge = data[4 + len('challenge '):]
    signed = rcon_challenge(password, challenge, b'echo challenge signed')
    say('challenge', replies(signed).hex())
    say('challenge_replayed', replies(signed).hex())
    say('plain', replies(rcon_plain(password, b'echo plain')).hex())
    say('done')


def scenario_rcon_command(server_port, password, command):
    """One challenge-signed request running the command; reports the reply."""
    server = ('127.0.0.1', int(server_port))
    c = udp()
    say(c.getsockname()[1])
    c.sendto(PREFIX + b'getchallenge', server)
    data, _ = receive(c, 5)
    challenge = data[4 + len('challenge '):] if data else b''
    c.sendto(rcon_challenge(password.encode(), challenge, command.encode()), server)
    say('reply', b'|'.join(receive_all(c, 0.5)).hex())
    say('done')


def scenario_rcon_listener(password):
    """Receives what the engine's rcon commands send, answers a challenge
    request, and checks every signature."""
    s = udp()
    say(s.getsockname()[1])
    password = password.encode()
    end = time.time() + PROGRAM_TIMEOUT
    while time.time() < end:
        data, sender = receive(s, 1.0)
        if data is None:
            continue
        if data == PREFIX + b'getchallenge':
            say('getchallenge')
            s.sendto(PREFIX + b'challenge 0123456789a', sender)
        elif data.startswith(PREFIX + b'srcon HMAC-MD4 CHALLENGE '):
            digest, signed = data[29:45], data[46:]
            say('challenge_signed', int(hmac_md4(password, signed) == digest), signed.decode('latin-1'),
                int(len(data) == len(signed) + 46))
        elif data.startswith(PREFIX + b'srcon HMAC-MD4 TIME '):
            digest, signed = data[24:40], data[41:]
            stamp = signed.split(b' ', 1)[0]
            fresh = abs(float(stamp) - time.time()) < 30
            say('time_signed', int(hmac_md4(password, signed) == digest), int(fresh),
                signed.split(b' ', 1)[1].decode('latin-1'))
        elif data.startswith(PREFIX + b'rcon '):
            say('plain', data[4:].decode('latin-1'))
        elif data == PREFIX + b'stop':
            break
    say('done')


# ---- client-to-server messages ----

ANGLE16_PROTOCOLS = ('NF7', 'NF6', 'NF5', 'NF4', 'NF1')
ANGLE32_PROTOCOLS = ('NF3', 'NF2')


def decode_client_messages(protocol, data):
    """The messages of one client packet's payload as (kind, value) pairs;
    ('truncated',) when one is cut short, ('unknown', n) for an unknown kind."""
    out, pos = [], 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from('<' + fmt, data, pos)
        pos += struct.calcsize('<' + fmt)
        return values

    try:
        while pos < len(data):
            kind = data[pos]
            pos += 1
            if kind == 1:
                out.append(('nop', None))
            elif kind == 2:
                out.append(('disconnect', None))
            elif kind == 3:
                move = {'sequence': take('i')[0] if protocol == 'NF7' else None, 'time': take('f')[0]}
                if protocol in ANGLE16_PROTOCOLS:
                    move['angles'] = [a * 360.0 / 65536 for a in take('HHH')]
                elif protocol in ANGLE32_PROTOCOLS:
                    move['angles'] = list(take('fff'))
                else:
                    move['angles'] = [a * 360.0 / 256 for a in take('BBB')]
                move['forward'], move['side'], move['up'] = take('hhh')
                if protocol in ('NF7', 'NF6'):
                    move['buttons'], move['impulse'] = take('iB')
                    move['cursor'] = take('hh')
                    move['cursor_start'], move['cursor_impact'] = take('fff'), take('fff')
                    move['cursor_entity'] = take('h')[0]
                else:
                    move['buttons'], move['impulse'] = take('BB')
                out.append(('move', move))
            elif kind == 4:
                end = data.index(b'\0', pos)
                out.append(('stringcmd', data[pos:end].decode('latin-1')))
                pos = end + 1
            elif kind == 50:
                out.append(('ackframe', take('i')[0]))
            elif kind == 51:
                out.append(('ackdownload', take('ih')))
            else:
                out.append(('unknown', kind))
                break
    except (struct.error, ValueError):
        out.append(('truncated', None))
    return out


def format_move(move):
    return 'move %s %.3f %.3f %.3f %.3f %d %d %d %d %d' % (
        move['sequence'], move['time'], *move['angles'], move['forward'], move['side'], move['up'],
        move['buttons'], move['impulse'])


def entity_frame_nf5(frame, time_value, number, origin):
    """svc_time and an NF5..NF7 svc_entities frame with one full entity
    update carrying a float origin (move sequence included for NF7)."""
    out = bytes([7]) + struct.pack('<f', time_value)
    out += bytes([57]) + struct.pack('<ii', frame, frame)
    bits = 0x1 | 0x2 | 0x80 | 0x800  # full, origin, more bits, float origin
    out += struct.pack('<HBB', number, bits & 0xff, bits >> 8) + struct.pack('<fff', *origin)
    return out + struct.pack('<H', 0x8000)


def accept_client(seconds, port=0):
    """A server socket (on the port given, else a free one), its port said,
    and the connect handshake of one client within seconds: (socket,
    address, endpoint), or None after saying "done"."""
    s = udp(port)
    say(s.getsockname()[1])
    client, end = None, time.time() + seconds
    while time.time() < end:
        data, sender = receive(s, 1.0)
        if data == PREFIX + b'getchallenge':
            client = sender
            s.sendto(PREFIX + b'challenge 0123456789', client)
        elif data and data.startswith(PREFIX + b'connect\\') and client:
            s.sendto(PREFIX + b'accept', client)
            return s, client, Endpoint(s, client)
    say('done')
    return None


# The client's moves a game server waits for at its end: a test's client
# sends one every frame or every few frames.
MOVES_AT_END = 20


def scenario_game_server(protocol, wire_number, stuffed, frames=0, frame_payload=None, replies=None, paced=None):
    """Accepts one client, sends the server info and the sign-on stages,
    answering each of its replies, then reports the string commands and the
    decoded movement packets it received. With frames, that many NF7 entity
    frames follow, one every 50 ms, moving entity 5 by 10 units each (or the
    payloads frame_payload(frame) gives). Paced 'move', each frame instead
    waits for the client's move after the one before, so that the frames
    keep step with the client's own frames however slow either side runs;
    paced 'ack', for the client's acknowledgement of the entity frame
    before, so that the client reads each frame on its own. replies(command)
    may give bytes that go out with the next frame. It ends once the client
    has sent MOVES_AT_END moves after the sign-on and the frames (paced
    'move', at the last frame's move), or left: a test sees the moves of as
    many of its own frames however slowly it runs. Every wait is for its
    event, bounded by PROGRAM_TIMEOUT."""
    accepted = accept_client(PROGRAM_TIMEOUT)
    if accepted is None:
        return
    s, client, peer = accepted
    state = {'send_sequence': 0, 'commands': [], 'moves': [], 'pending': [], 'acked': 0, 'left': False}

    def handle(packet):
        flags, _, _, payload = parse_header(packet)
        if flags & UNRELIABLE:
            for kind, value in decode_client_messages(protocol, payload):
                if kind == 'move':
                    state['moves'].append(value)
                elif kind == 'ackframe':
                    state['acked'] = max(state['acked'], value)
                else:
                    state['left'] = state['left'] or kind == 'disconnect'
                    say('unreliable', kind, value)
            return
        before = len(peer.messages)
        peer.on_packet(packet)
        for message in peer.messages[before:]:
            for kind, value in decode_client_messages(protocol, message):
                state['commands'].append(value)
                say('stringcmd' if kind == 'stringcmd' else kind, value)
                reply = replies(value) if replies and kind == 'stringcmd' else None
                if reply:
                    state['pending'].append(reply)

    deadline = time.time() + PROGRAM_TIMEOUT

    def send_reliable(payload):
        sequence = state['send_sequence']
        state['send_sequence'] += 1
        while time.time() < deadline and not state['left']:
            s.sendto(header(DATA | EOM, payload, sequence), client)
            stop = time.time() + 0.5
            while time.time() < stop:
                data, _ = receive(s, max(0.0, stop - time.time()))
                if data is None:
                    break
                handle(data)
                if sequence in peer.acks:
                    return True
        return False

    def await_command(text):
        while time.time() < deadline and not state['left'] and text not in state['commands']:
            data, _ = receive(s, max(0.0, deadline - time.time()))
            if data is not None:
                handle(data)
        return text in state['commands']

    info = bytes([11]) + struct.pack('<i', wire_number) + bytes([8, 0]) + b'start\0' + b'\0' + b'\0'
    stuff = bytes([9]) + stuffed.encode('latin-1') + b'\0' if stuffed else b''
    send_reliable(bytes([8]) + b'hello\n\0' + info + stuff + bytes([25, 1]))
    for reply, stage in (('prespawn', 2), ('spawn', 3), ('begin', 4)):
        if not await_command(reply):
            say('missing', reply)
            break
        send_reliable(bytes([25, stage]))
    for frame in range(1, frames + 1):
        if paced:
            # What the client sent before this frame is answered first.
            for data in receive_all(s, 0.0):
                handle(data)
        payload = (frame_payload(frame) if frame_payload else
                   entity_frame_nf5(frame, 10.0 + frame * 0.05, 5, (frame * 10.0, 0.0, 0.0)))
        payload += b''.join(state['pending'])
        state['pending'].clear()
        s.sendto(header(UNRELIABLE, payload, frame), client)
        say('frame', frame)
        moves, stop = len(state['moves']), deadline if paced else time.time() + 0.05
        while time.time() < stop and not ((paced == 'move' and len(state['moves']) > moves) or
                                          (paced == 'ack' and state['acked'] >= frame)):
            data, _ = receive(s, max(0.0, stop - time.time()))
            if data is not None:
                handle(data)
    # A client paced by moves moves only for a frame: the last frame's came.
    moves = len(state['moves'])
    while (paced != 'move' and time.time() < deadline and not state['left']
           and len(state['moves']) < moves + MOVES_AT_END):
        data, _ = receive(s, max(0.0, deadline - time.time()))
        if data is not None:
            handle(data)
    for move in state['moves']:
        say(format_move(move))
    say('done')


def scenario_scoreboard_server(protocol, wire_number):
    """A game of two named players whose client holds +showscores for 6 s
    and then releases it, 10 s of frames in all, paced by the client's
    moves: the times reported are those of the frames (50 ms each), not of
    the clock. "ping" gets the text report. The player starts alive; after
    the release the stats go wild (100000, -10000), the view entity becomes
    300 and 0, and at 8.75 s the player dies."""
    def text(code, words):
        return bytes([code]) + words.encode('latin-1') + b'\0'
    players = bytes([13, 0]) + b'alice\0' + bytes([13, 1]) + b'bob\0'
    players += bytes([14, 0]) + struct.pack('<h', 7) + bytes([14, 1]) + struct.pack('<h', 3)
    wild = b''.join(bytes([3, stat]) + struct.pack('<i', value)
                    for stat, value in ((0, 100000), (3, -10000), (4, 100000), (6, 100000), (7, -10000),
                                        (8, 2147483647), (9, -2147483648), (15, -1),
                                        (236, 0x7f7fffff)))  # stat 236, the time limit: the largest float

    sent = [0]  # the frame sent last

    def frame_payload(frame):
        sent[0] = frame
        out = bytes([7]) + struct.pack('<f', 10.0 + frame * 0.05)
        if frame == 1:
            out += players + bytes([3, 0]) + struct.pack('<i', 100)  # alive, health 100
        if frame == 120:
            out += text(9, '-showscores\n')
            say('released', '%.2f' % (frame * 0.05))
        if frame == 130:
            out += wild
        if frame == 145:
            out += bytes([5]) + struct.pack('<H', 300)
        if frame == 160:
            out += bytes([5]) + struct.pack('<H', 0)
        if frame == 175:
            out += bytes([3, 0]) + struct.pack('<i', -10000)
            say('died', '%.2f' % (frame * 0.05))
        return out

    def replies(command):
        say('request', command, '%.2f' % (sent[0] * 0.05))
        if command != 'ping':
            return None
        return (text(8, 'Client ping times:\n') + text(8, '  40 alice\n') + text(8, '  55 bob\n') +
                text(8, 'end of report\n'))

    scenario_game_server(protocol, wire_number, '+showscores\n', 200, frame_payload, replies, paced='move')


def scenario_decode(protocol, *packets):
    """Decodes client message payloads given in hex, one line per message."""
    say(0)
    for packet in packets:
        for kind, value in decode_client_messages(protocol, bytes.fromhex(packet)):
            say(format_move(value) if kind == 'move' else kind, '' if kind == 'move' else value)


# ---- the game protocol seen from a client (NF7) ----

def _string(b, i):
    j = b.index(0, i)
    return b[i:j].decode('latin-1'), j + 1


E5_BITS = dict(FULL=0x1, ORIGIN=0x2, ANGLES=0x4, MODEL=0x8, FRAME=0x10, SKIN=0x20, EFFECTS=0x40, MORE1=0x80,
               FLAGS=0x100, ALPHA=0x200, SCALE=0x400, ORIGINFLOAT=0x800, ANGLESFINE=0x1000, MODELWIDE=0x2000,
               COLORMAP=0x4000, MORE2=0x8000, ATTACHMENT=0x10000, LIGHT=0x20000, GLOW=0x40000,
               EFFECTSWIDE=0x80000, EFFECTSLONG=0x100000, FRAMEWIDE=0x200000, COLORMOD=0x400000, MORE3=0x800000,
               GLOWMOD=0x1000000)


def read_entity_frame(b, i, entities):
    """An NF7 svc_entities body: frame number, move sequence, updates; the
    origins of present entities go into entities (removed ones leave)."""
    frame, sequence = struct.unpack_from('<ii', b, i)
    i += 8
    e = E5_BITS
    while True:
        value, = struct.unpack_from('<H', b, i)
        i += 2
        if value == 0x8000:
            return frame, i
        number = value & 0x7fff
        if value & 0x8000:
            entities.pop(number, None)
            continue
        bits = b[i]
        i += 1
        if bits & e['MORE1']:
            bits |= b[i] << 8
            i += 1
        if bits & e['MORE2']:
            bits |= b[i] << 16
            i += 1
        if bits & e['MORE3']:
            bits |= b[i] << 24
            i += 1
        origin = entities.get(number, [0.0, 0.0, 0.0]) if not bits & e['FULL'] else [0.0, 0.0, 0.0]
        if bits & e['FLAGS']:
            i += 1
        if bits & e['ORIGIN']:
            if bits & e['ORIGINFLOAT']:
                origin = list(struct.unpack_from('<3f', b, i))
                i += 12
            else:
                origin = [v / 8.0 for v in struct.unpack_from('<3h', b, i)]
                i += 6
        if bits & e['ANGLES']:
            i += 6 if bits & e['ANGLESFINE'] else 3
        if bits & e['MODEL']:
            i += 2 if bits & e['MODELWIDE'] else 1
        if bits & e['FRAME']:
            i += 2 if bits & e['FRAMEWIDE'] else 1
        if bits & e['SKIN']:
            i += 1
        if bits & e['EFFECTS']:
            i += 4 if bits & e['EFFECTSLONG'] else 2 if bits & e['EFFECTSWIDE'] else 1
        for name, size in (('ALPHA', 1), ('SCALE', 1), ('COLORMAP', 1), ('ATTACHMENT', 3), ('LIGHT', 10),
                           ('GLOW', 2), ('COLORMOD', 3), ('GLOWMOD', 3)):
            if bits & e[name]:
                i += size
        entities[number] = origin


# Field bytes after the origin of the temporary entities the tests send.
TEMP_ENTITY_FIELD_BYTES = {51: 4, 53: 3, 73: 5}


def read_server_message(b, events, state):
    """Server-to-client commands of NF7; names of what came go to events.
    Returns False on a command it does not know."""
    i = 0
    while i < len(b):
        code = b[i]
        i += 1
        if code == 1:
            events.append('nop')
        elif code == 2:
            state['disconnected'] = True
            events.append('disconnect')
        elif code == 3:
            i += 5
        elif code == 5:
            state['view'], = struct.unpack_from('<h', b, i)
            i += 2
            events.append('setview')
        elif code == 6:
            # svc_sound: bits, the volume and attenuation they flag, the
            # entity and channel, the sound's index, the origin's floats
            bits = b[i]
            i += 1 + (1 if bits & 1 else 0) + (1 if bits & 2 else 0)
            i += (3 if bits & 8 else 2) + (2 if bits & 16 else 1) + 12
            events.append('sound')
        elif code == 7:
            state['time'], = struct.unpack_from('<f', b, i)
            i += 4
            events.append('time')
        elif code == 8:
            text, i = _string(b, i)
            state.setdefault('prints', []).append(text)
            events.append('print')
        elif code == 9:
            text, i = _string(b, i)
            events.append('stufftext:' + text.strip())
        elif code == 10:
            i += 6
            events.append('setangle')
        elif code == 11:
            state['protocol'], = struct.unpack_from('<i', b, i)
            i += 6
            _, i = _string(b, i)
            models = []
            while b[i]:
                name, i = _string(b, i)
                models.append(name)
            i += 1
            while b[i]:
                _, i = _string(b, i)
            i += 1
            state['models'] = models
            events.append('serverinfo')
        elif code in (12, 13):
            i += 1
            _, i = _string(b, i)
            events.append({12: 'lightstyle', 13: 'updatename'}[code])
        elif code == 14:
            i += 3
        elif code == 15:
            bits, = struct.unpack_from('<H', b, i)
            i += 2
            if bits & 0x8000:
                bits |= b[i] << 16
                i += 1
            i += (1 if bits & 1 else 0) + (1 if bits & 2 else 0)
            for axis in range(3):
                if bits & (4 << axis):
                    i += 2
                if bits & (0x10000 << axis):
                    i += 4
                if bits & (0x20 << axis):
                    i += 4
            if bits & 0x200:
                i += 4
            events.append('clientdata')
        elif code == 17:
            i += 2
        elif code == 24:
            state['paused'] = b[i]
            i += 1
            events.append('setpause %d' % b[i - 1])
        elif code == 25:
            state['signon'] = b[i]
            i += 1
            events.append('signonnum %d' % state['signon'])
        elif code == 26:
            text, i = _string(b, i)
            state.setdefault('centerprints', []).append(text)
            events.append('centerprint')
        elif code == 32:
            i += 2
            events.append('cdtrack')
        elif code == 50:
            position, count = struct.unpack_from('<ih', b, i)
            i += 6
            state.setdefault('blocks', []).append((position, b[i:i + count]))
            i += count
            events.append('downloaddata')
        elif code == 51:
            i += 2
        elif code == 57:
            state['frame'], i = read_entity_frame(b, i, state.setdefault('entities', {}))
            events.append('entities')
        elif code == 23 and i < len(b) and b[i] in TEMP_ENTITY_FIELD_BYTES:
            # type, origin as three floats, then the type's field bytes
            kind = b[i]
            size = 13 + TEMP_ENTITY_FIELD_BYTES[kind]
            if i + size > len(b):
                return False
            origin = struct.unpack_from('<3f', b, i + 1)
            fields = list(b[i + 13:i + size])
            state.setdefault('tempents', []).append((kind, origin, fields))
            i += size
            events.append('temp_entity')
        else:
            events.append('unknown %d' % code)
            return False
    return True


def clc_move_nf7(sequence, when, yaw, forward, buttons, ackframe):
    move = (b'\x32' + struct.pack('<i', ackframe) + b'\x03' + struct.pack('<if', sequence, when)
            + struct.pack('<hHh', 0, int(yaw * 65536 / 360) & 0xffff, 0)
            + struct.pack('<hhh', int(forward * 8), 0, 0) + struct.pack('<iB', buttons, 0)
            + struct.pack('<hh', 0, 0) + struct.pack('<6f', *([0.0] * 6)) + struct.pack('<H', 0))
    return move


def client_connect(s, peer, deadline, name):
    """The connectionless handshake of a game client: challenge, then
    connect until the server accepts (or the deadline passes)."""
    challenge = None
    while challenge is None and time.time() < deadline:
        s.sendto(PREFIX + b'getchallenge', peer)
        data, _ = receive(s, 0.5)
        if data and data.startswith(PREFIX + b'challenge '):
            challenge = data[len(PREFIX) + 10:].split(b'\0')[0]
    while challenge is not None and time.time() < deadline:
        s.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge + b'\\name\\' + name, peer)
        data, _ = receive(s, 0.5)
        if data and data.startswith(PREFIX + b'accept'):
            return True
    return False


# A game client's pace in the server's frames, as its datagrams count them:
# a move every few frames, and after its last command the frames in which
# the replies come.
MOVE_DATAGRAMS = 5
SETTLE_DATAGRAMS = 25


def scenario_game_client(server_port, walkmoves, yaw=0.0, jumpmoves=0, commands=()):
    """Connects to a dedicated server, signs on through prespawn, spawn and
    begin as the reliable replies to the sign-on numbers, then walks forward
    with clc_move (holding jump for the first jumpmoves moves) and reports
    what came, where its entity went and the highest it got on the way.
    The string commands given are sent in order after begin; every print
    that came is reported escaped, one 'print' line each. It keeps step
    with the server's frames: a move every MOVE_DATAGRAMS datagrams, and
    after the last command SETTLE_DATAGRAMS more for its replies; it stops
    early when the server drops it."""
    s = udp()
    peer = ('127.0.0.1', server_port)
    say(s.getsockname()[1])
    wait_go()
    deadline = time.time() + PROGRAM_TIMEOUT
    accepted = client_connect(s, peer, deadline, b'walker')
    say('accepted', int(accepted))
    ep = Endpoint(s, peer)
    state, reliable_events, sent = {}, [], []
    queue, inflight, sendsequence, unreliable_sequence = [], None, 0, 1
    datagrams, biggest, parsed = 0, 0, 0
    moves, origins, nextmove, peak = 0, [], 0, None
    replies = {1: b'prespawn', 2: b'spawn', 3: b'begin'}
    commands_queued, settle = not commands, None
    while time.time() < deadline and not state.get('disconnected'):
        data, _ = receive(s, 0.02)
        if data and not data.startswith(PREFIX):
            flags = parse_header(data)[0]
            if flags & UNRELIABLE:
                datagrams += 1
                biggest = max(biggest, len(data) - 8)
                events = []
                if not read_server_message(data[8:], events, state):
                    say('bad datagram', ' '.join(events))
                    break
            elif flags & ACK:
                if inflight is not None and parse_header(data)[2] == sendsequence:
                    inflight, sendsequence = None, sendsequence + 1
            else:
                ep.on_packet(data)
                while parsed < len(ep.messages):
                    before = state.get('signon', 0)
                    read_server_message(ep.messages[parsed], reliable_events, state)
                    parsed += 1
                    if state.get('signon', 0) != before and state['signon'] in replies:
                        queue.append(replies[state['signon']])
        if not commands_queued and 'begin' in sent and inflight is None:
            queue.extend(c.encode('latin-1') for c in commands)
            commands_queued = True
        if inflight is None and queue:
            command = queue.pop(0)
            sent.append(command.decode())
            inflight = (header(DATA | EOM, b'\x04' + command + b'\0', sendsequence), time.time())
            s.sendto(inflight[0], peer)
        elif inflight is not None and time.time() - inflight[1] > 0.5:
            s.sendto(inflight[0], peer)
            inflight = (inflight[0], time.time())
        view = state.get('view')
        entities = state.get('entities', {})
        if moves > 0 and view in entities:
            peak = max(peak, entities[view][2])
        if 'begin' in sent and inflight is None and view in entities and datagrams >= nextmove:
            if moves == 0:
                origins.append(list(entities[view]))
                peak = entities[view][2]
            if moves < walkmoves + 20:
                forward = 320 if moves < walkmoves else 0
                buttons = 2 if moves < jumpmoves else 0
                packet = clc_move_nf7(moves + 1, state.get('time', 0.0), yaw, forward, buttons,
                                      state.get('frame', 0))
                s.sendto(header(UNRELIABLE, packet, unreliable_sequence), peer)
                unreliable_sequence += 1
                moves += 1
                nextmove = datagrams + MOVE_DATAGRAMS
            elif commands and (queue or inflight is not None):
                pass  # the commands go out before the client leaves
            elif commands and settle is None:
                settle = datagrams + SETTLE_DATAGRAMS  # the replies to the last command
            elif settle is None or datagrams >= settle:
                origins.append(list(entities[view]))
                break
    say('reliable', ' '.join(reliable_events))
    for text in state.get('prints', []):
        say('print', text.encode('unicode_escape').decode('ascii'))
    say('sent', ' '.join(sent))
    say('protocol', state.get('protocol', 0), 'models', len(state.get('models', [])))
    say('datagrams', datagrams, 'biggest', biggest)
    say('tempents', ' '.join('%d:%g,%g,%g:%s' % (kind, o[0], o[1], o[2], ','.join(str(v) for v in fields))
                             for kind, o, fields in state.get('tempents', [])))
    for label, origin in zip(('start', 'end'), origins):
        say(label, '%.1f %.1f %.1f' % tuple(origin))
    if peak is not None:
        say('peak', '%.1f' % peak)
    s.sendto(header(UNRELIABLE, b'\x02', unreliable_sequence), peer)
    say('done')


# ---- an HTTP server for the programs' uri_get requests ----

def scenario_http_server():
    """Serves /hello (200), /missing (404) and /redirect (302 to /hello) on
    127.0.0.1, and names a second port on which nothing listens."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == '/redirect':
                self.send_response(302)
                self.send_header('Location', '/hello')
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            code, body = (200, b'hello from python') if self.path == '/hello' else (404, b'no such page')
            self.send_response(code)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    closed = socket.socket()
    closed.bind(('127.0.0.1', 0))
    refused = closed.getsockname()[1]
    closed.close()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(server.server_address[1], refused)
    wait_go()
    server.shutdown()


# ---- NF1..NF4 seen from a client: the frame database, the commits of NF4,
# ---- their server messages, and a client that counts and checks datagrams
# ---- on a map too full for one datagram (the unreliable size limit) ----

NF_PROTOCOLS = {'NF1': 96, 'NF2': 97, 'NF3': 3500, 'NF4': 3501}
E_BITS = dict(ORIGIN1=0x1, ORIGIN2=0x2, ORIGIN3=0x4, ANGLE1=0x8, ANGLE2=0x10, ANGLE3=0x20, MODEL=0x40,
              MORE1=0x80, FRAME=0x100, EFFECTS=0x200, ALPHA=0x400, SCALE=0x800, COLORMAP=0x1000, SKIN=0x2000,
              RENDERFLAGS=0x4000, MORE2=0x8000, FRAMEHIGH=0x10000, MODELHIGH=0x20000, EFFECTSHIGH=0x40000,
              GLOWSIZE=0x80000, GLOWCOLOR=0x100000, LIGHT=0x200000, LIGHTPFLAGS=0x400000, MORE3=0x800000,
              TAGATTACHMENT=0x8000000, LIGHTSTYLE=0x10000000)
UNRELIABLE_LIMIT = 65507 - 8  # one UDP payload less the connection header


def read_entity_update(b, i, protocol, base):
    """One NF1..NF4 update after its number: returns the new state (a dict
    with 'origin' and 'flags') and the offset behind it."""
    e = E_BITS
    bits = 0
    for k in range(4):
        byte = b[i]
        i += 1
        bits |= byte << (8 * k)
        if not byte & 0x80:
            break
    state = dict(base)
    origin = list(state.get('origin', (0.0, 0.0, 0.0)))
    nf2 = protocol == 'NF2'
    if not nf2 and bits & e['RENDERFLAGS']:
        state['flags'] = b[i]
        i += 1
    short = nf2 or state.get('flags', 0) & 0x10
    for axis in range(3):
        if bits & (e['ORIGIN1'] << axis):
            if short:
                origin[axis] = float(struct.unpack_from('<h', b, i)[0])
                i += 2
            else:
                origin[axis] = struct.unpack_from('<f', b, i)[0]
                i += 4
    state['origin'] = tuple(origin)
    for name in ('ANGLE1', 'ANGLE2', 'ANGLE3', 'MODEL', 'MODELHIGH', 'FRAME', 'FRAMEHIGH', 'EFFECTS',
                 'EFFECTSHIGH', 'COLORMAP', 'SKIN', 'ALPHA', 'SCALE', 'GLOWSIZE', 'GLOWCOLOR'):
        if bits & e[name]:
            i += 1
    if nf2 and bits & e['RENDERFLAGS']:
        state['flags'] = b[i]
        i += 1
    for name, size in (('TAGATTACHMENT', 3), ('LIGHT', 8), ('LIGHTSTYLE', 1), ('LIGHTPFLAGS', 1)):
        if bits & e[name]:
            i += size
    if i > len(b):
        raise ValueError('update past the end')
    return state, i


class FrameDatabaseClient:
    """The client's side of NF1..NF3: stored frames by number, each frame
    read against the delta base it names."""

    def __init__(self, protocol):
        self.protocol, self.frames, self.world = protocol, {}, {}

    def read(self, b, i):
        delta, frame = struct.unpack_from('<ii', b, i)
        i += 8 + 12
        for number in [n for n in self.frames if n < delta]:
            del self.frames[number]
        base = self.frames.get(delta, {})
        new = dict(base)
        while True:
            value, = struct.unpack_from('<H', b, i)
            i += 2
            if value == 0xffff:
                break
            number = value & 0x7fff
            if value & 0x8000:
                new.pop(number, None)
                continue
            new[number], i = read_entity_update(b, i, self.protocol, base.get(number, {}))
        if not self.frames or frame > max(self.frames):
            self.frames[frame] = new
        self.world = new
        return frame, i


class CommitClient:
    """The client's side of NF4: a reference frame, commits of frames not
    yet named as reference, and windows of entity numbers."""

    def __init__(self):
        self.reference, self.refnum, self.commits, self.world, self.bad = {}, -1, {}, {}, 0

    def read(self, b, i):
        ref, frame, first = struct.unpack_from('<iiH', b, i)
        i += 10
        valid = True
        if ref == self.refnum:
            pass
        elif ref == -1:
            self.reference, self.refnum, self.commits = {}, -1, {}
        else:
            if ref in self.commits:
                for number, state in self.commits[ref].items():
                    if state is None:
                        self.reference.pop(number, None)
                    else:
                        self.reference[number] = state
                self.refnum = ref
            else:
                valid = False
                self.bad += 1
            self.commits = {n: c for n, c in self.commits.items() if n > ref}
        commit, position = {}, first

        def covered(start, end):
            for number in range(start, end):
                commit[number] = self.reference.get(number)

        while True:
            value, = struct.unpack_from('<H', b, i)
            i += 2
            if value == 0x8000:
                end, = struct.unpack_from('<H', b, i)
                i += 2
                covered(position, end)
                break
            number = value & 0x7fff
            covered(position, number)
            if value & 0x8000:
                commit[number] = None
            else:
                commit[number], i = read_entity_update(b, i, 'NF4', self.reference.get(number, {}))
            position = number + 1
        if valid:
            self.commits[frame] = commit
            for number, state in commit.items():
                if state is None:
                    self.world.pop(number, None)
                else:
                    self.world[number] = state
        else:
            self.reference, self.refnum, self.commits = {}, -1, {}
        return frame, i


def read_message_nf1234(b, protocol, frames):
    """A server message of NF1..NF4; entity frames go to frames (a
    FrameDatabaseClient or CommitClient). Returns the command codes read
    and the frame numbers; raises ValueError when a command is unknown or
    the message does not end where its last command does."""
    codes, numbers, i = [], [], 0
    while i < len(b):
        code = b[i]
        i += 1
        codes.append(code)
        if code == 1:
            pass
        elif code == 3:
            i += 5
        elif code == 5:
            i += 2
        elif code == 7:
            i += 4
        elif code in (8, 9):
            _, i = _string(b, i)
        elif code == 10:
            i += 3
        elif code == 15:
            bits, = struct.unpack_from('<H', b, i)
            i += 2
            if bits & 0x8000:
                bits |= b[i] << 16
                i += 1
            i += (1 if bits & 1 else 0) + (1 if bits & 2 else 0)
            for axis in range(3):
                i += (2 if bits & (4 << axis) else 0) + (2 if bits & (0x10000 << axis) else 0)
                i += 1 if bits & (0x20 << axis) else 0
            i += 4 if bits & 0x200 else 0
            i += (1 if bits & 0x1000 else 0) + (1 if bits & 0x2000 else 0) + (1 if bits & 0x4000 else 0)
            i += 2 + 1 + 4 + 1 + (1 if bits & 0x80000 else 0)
        elif code == 25:
            i += 1
        elif code == 51:
            i += 2
        elif code == 57:
            frame, i = frames.read(b, i)
            numbers.append(frame)
        else:
            raise ValueError('unknown command %d' % code)
    if i != len(b):
        raise ValueError('message ends at %d, its last command at %d' % (len(b), i))
    return codes, numbers


def scenario_flood_client(server_port, protocol, count):
    """Signs on to an NF1..NF4 server over UDP (signon numbers are found in
    the reliable messages), acknowledges every entity frame until count
    datagrams came after the sign-on, and reports the datagrams: their
    count, the biggest, those that did not parse, the world size after each
    of the first frames and at the end."""
    count = int(count)
    s = udp()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    peer = ('127.0.0.1', server_port)
    say(s.getsockname()[1])
    wait_go()
    deadline = time.time() + PROGRAM_TIMEOUT
    challenge = None
    while challenge is None and time.time() < deadline:
        s.sendto(PREFIX + b'getchallenge', peer)
        data, _ = receive(s, 0.5)
        if data and data.startswith(PREFIX + b'challenge '):
            challenge = data[len(PREFIX) + 10:].split(b'\0')[0]
    accepted = False
    while not accepted and time.time() < deadline:
        s.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge + b'\\name\\flood', peer)
        data, _ = receive(s, 0.5)
        accepted = bool(data) and data.startswith(PREFIX + b'accept')
    say('accepted', int(accepted))
    ep = Endpoint(s, peer)
    frames = CommitClient() if protocol == 'NF4' else FrameDatabaseClient(protocol)
    queue, inflight, sendsequence, unreliable_sequence = [], None, 0, 1
    replies = {1: b'prespawn', 2: b'spawn', 3: b'begin'}
    signon, parsed, begun = 0, 0, False
    datagrams, biggest, bad, sizes, framecount = 0, 0, [], [], 0
    while time.time() < deadline and datagrams < count:
        data, _ = receive(s, 0.01)
        if data and not data.startswith(PREFIX):
            flags = parse_header(data)[0]
            if flags & UNRELIABLE:
                if signon < 4:
                    continue
                datagrams += 1
                biggest = max(biggest, len(data) - 8)
                try:
                    _, numbers = read_message_nf1234(data[8:], protocol, frames)
                except (ValueError, struct.error, IndexError) as error:
                    bad.append(str(error))
                    continue
                for number in numbers:
                    framecount += 1
                    if len(sizes) < 12:
                        sizes.append(len(frames.world))
                    ack = b'\x32' + struct.pack('<i', number)
                    s.sendto(header(UNRELIABLE, ack, unreliable_sequence), peer)
                    unreliable_sequence += 1
            elif flags & ACK:
                if inflight is not None and parse_header(data)[2] == sendsequence:
                    inflight, sendsequence = None, sendsequence + 1
            else:
                ep.on_packet(data)
                while parsed < len(ep.messages):
                    message = ep.messages[parsed]
                    parsed += 1
                    # The sign-on number closes each stage's reliable message.
                    if len(message) >= 2 and message[-2] == 25 and message[-1] in replies:
                        signon = message[-1]
                        queue.append(replies[signon])
                    elif len(message) >= 2 and message[-2] == 25 and message[-1] == 4:
                        signon = 4
        if inflight is None and queue:
            command = queue.pop(0)
            if command == b'begin':
                begun = True
            inflight = (header(DATA | EOM, b'\x04' + command + b'\0', sendsequence), time.time())
            s.sendto(inflight[0], peer)
        elif inflight is not None and time.time() - inflight[1] > 0.5:
            s.sendto(inflight[0], peer)
            inflight = (inflight[0], time.time())
        if begun and signon < 4:
            signon = 4
    say('datagrams', datagrams, 'biggest', biggest, 'frames', framecount)
    say('bad', len(bad), *bad[:3])
    say('sizes', *sizes)
    say('world', len(frames.world))
    say('badreferences', getattr(frames, 'bad', 0))
    s.sendto(header(UNRELIABLE, b'\x02', unreliable_sequence), peer)
    say('done')

# ---- a master server and the servers it lists, for the server browser ----

def _list_entry(port, host='127.0.0.1'):
    return b'\\' + socket.inet_aton(host) + struct.pack('>H', port)


def _status_reply(info, players=b''):
    return PREFIX + b'statusResponse\n' + info + b'\n' + players


def scenario_fake_master():
    """A master that lists an answering server, an entry with port 0, a
    silent server and the answering one again; a LAN server that answers the
    broadcast; and a stranger who first sends an unasked list naming a
    fourth server. Reports what each socket heard until told to stop."""
    master, answering, silent, lan, stranger, unlisted = (udp() for _ in range(6))
    say(*(s.getsockname()[1] for s in (master, answering, silent, lan, stranger, unlisted)))
    port = {name: s.getsockname()[1] for name, s in
            (('answering', answering), ('silent', silent), ('unlisted', unlisted))}
    counts = {'silent': 0, 'unlisted': 0, 'answering': 0}
    end = time.time() + PROGRAM_TIMEOUT
    listening = [master, answering, silent, lan, unlisted, sys.stdin]
    while time.time() < end:
        ready = select.select(listening, [], [], 0.5)[0]
        if sys.stdin in ready and not sys.stdin.read():
            break
        for s in ready:
            if s is sys.stdin:
                continue
            data, sender = s.recvfrom(65536)
            if s is master:
                say('master_request', data[4:].decode('latin-1'))
                stranger.sendto(PREFIX + b'getserversResponse' + _list_entry(port['unlisted']), sender)
                time.sleep(0.05)
                s.sendto(PREFIX + b'getserversResponse' + _list_entry(port['answering']) + _list_entry(0) +
                         _list_entry(port['silent']) + _list_entry(port['answering']) +
                         _list_entry(0, '255.255.255.255'), sender)
            elif s is answering:
                counts['answering'] += 1
                if data == PREFIX + b'getstatus':
                    s.sendto(_status_reply(b'\\gamename\\Test\\modname\\kv1\\gameversion\\0\\sv_maxclients\\8'
                                           b'\\clients\\2\\bots\\1\\mapname\\dm4\\hostname\\Answering\\protocol\\3',
                                           b'5 20 "bob"\n0 0 "bot"\n'), sender)
            elif s is silent:
                counts['silent'] += 1
                say('silent_query', data.hex())
            elif s is unlisted:
                counts['unlisted'] += 1
            elif s is lan:
                say('lan_request', data.hex())
                if data == PREFIX + b'getstatus':
                    s.sendto(_status_reply(b'\\gamename\\Test\\modname\\kv1\\gameversion\\0\\sv_maxclients\\4'
                                           b'\\clients\\0\\bots\\0\\mapname\\e1m1\\hostname\\LAN\\protocol\\3'),
                             sender)
    for name in ('answering', 'silent', 'unlisted'):
        say(name + '_queries', counts[name])
    say('done')


# ---- the older MW protocol: a fake server for the client's connectionless
# handshake, its sound and model lists, file downloads in fragments, and the
# packet entities and player updates of the game that follows ----

MW_VERSION = 28


class MWEndpoint:
    """The server's half of an MW connection: one-bit reliable messages, the
    client's packets decoded into string commands, moves and delta requests."""

    def __init__(self, s, peer):
        self.s, self.peer = s, peer
        self.out_sequence = 0
        self.in_sequence = 0
        self.in_reliable_bit = 0
        self.reliable_bit = 0
        self.acked_sequence, self.acked_bit = 0, 0
        self.pending, self.pending_sequence = None, 0
        self.queue = []
        self.commands = []
        self.deltas = []  # (client sequence, delta byte)
        self.last_client_sequence = 0

    def on_packet(self, packet):
        if len(packet) < 10:
            return
        first, second = struct.unpack_from('<II', packet)
        sequence = first & 0x7fffffff
        if sequence <= self.in_sequence:
            return
        self.in_sequence = sequence
        if first & 0x80000000:
            self.in_reliable_bit ^= 1
        self.acked_sequence, self.acked_bit = second & 0x7fffffff, second >> 31
        if self.pending is not None and self.acked_bit == self.reliable_bit:
            self.pending = None
        self.decode(sequence, packet[10:])

    def decode(self, sequence, data):
        pos = 0
        try:
            while pos < len(data):
                kind = data[pos]
                pos += 1
                if kind == 1:
                    continue
                if kind == 4:
                    end = data.index(b'\0', pos)
                    self.commands.append(data[pos:end].decode('latin-1'))
                    pos = end + 1
                elif kind == 3:
                    pos += 2  # checksum, loss
                    for _ in range(3):
                        bits = data[pos]
                        pos += 1
                        for bit, size in ((0x01, 2), (0x80, 2), (0x02, 2), (0x04, 2), (0x08, 2), (0x10, 2),
                                          (0x20, 1), (0x40, 1)):
                            if bits & bit:
                                pos += size
                        pos += 1  # msec
                    self.last_client_sequence = sequence
                elif kind == 5:
                    self.deltas.append((sequence, data[pos]))
                    pos += 1
                else:
                    return
        except (IndexError, ValueError):
            return

    def send(self, unreliable=b'', sequence=None):
        carry = False
        if self.pending is None and self.queue:
            self.pending = self.queue.pop(0)
            self.reliable_bit ^= 1
            carry = True
        elif self.pending is not None and self.acked_sequence >= self.pending_sequence and \
                self.acked_bit != self.reliable_bit:
            carry = True
        self.out_sequence = max(self.out_sequence + 1, sequence or 0)
        if carry:
            self.pending_sequence = self.out_sequence
        first = self.out_sequence | (0x80000000 if carry else 0)
        second = self.in_sequence | (self.in_reliable_bit << 31)
        body = (self.pending if carry else b'') + unreliable
        self.s.sendto(struct.pack('<II', first, second) + body, self.peer)

    def pump(self, timeout):
        data, sender = receive(self.s, timeout)
        if data is not None and sender == self.peer:
            self.on_packet(data)
        if self.pending is not None or self.queue:
            self.send()


def mw_string(text):
    return text.encode('latin-1') + b'\0'


def mw_coord(value):
    return struct.pack('<h', int(round(value * 8)))


def mw_download_fragments(data, pieces):
    """mw_svc_download messages carrying data in that many pieces."""
    out, step = [], max(1, -(-len(data) // pieces))
    for start in range(0, len(data), step):
        chunk = data[start:start + step]
        percent = 100 if start + step >= len(data) else (start + step) * 100 // len(data)
        out.append(bytes([41]) + struct.pack('<hB', len(chunk), percent) + chunk)
    return out


def mw_packet_entities(entities, base=None, from_byte=0):
    """A full packet of {number: (model, x)} or, with a base, its changes."""
    out = bytes([48, from_byte & 0xff]) if base is not None else bytes([47])
    base = base or {}
    for number in sorted(set(entities) | set(base)):
        if number not in entities:
            out += struct.pack('<H', number | 0x4000)
            continue
        model, x = entities[number]
        old = base.get(number)
        bits = 0
        if old is None or old[1] != x:
            bits |= 0x200
        if old is None or old[0] != model:
            bits |= 0x8000
        if not bits:
            continue
        out += struct.pack('<H', number | bits)
        if bits & 0x8000:
            out += bytes([0x04]) + bytes([model])
        if bits & 0x200:
            out += mw_coord(x)
    return out + struct.pack('<H', 0)


def mw_player_info(slot, origin, velocity_x):
    flags = 0x004  # velocity x
    out = bytes([42, slot]) + struct.pack('<H', flags)
    out += b''.join(mw_coord(v) for v in origin) + bytes([0])
    return out + struct.pack('<h', velocity_x)


def mw_accept(s, end):
    """Answers an MW client's challenge request and connect; the client's
    address, or None when none came before the end."""
    while time.time() < end:
        data, sender = receive(s, 1.0)
        if data == PREFIX + b'getchallenge':
            s.sendto(PREFIX + b'c4242', sender)
        elif data and data.startswith(PREFIX + b'connect '):
            say('connect', data[12:].decode('latin-1').strip())
            s.sendto(PREFIX + b'j', sender)
            return sender
    return None


def mw_new_level(gamedir, count, userinfos):
    """The reliable answer to "new": the server data and one user-info
    string per player slot."""
    movement = struct.pack('<10f', 800, 100, 320, 500, 10, 0.7, 10, 4, 1, 1)
    out = [bytes([11]) + struct.pack('<ii', MW_VERSION, count) + mw_string(gamedir) + bytes([0]) +
           mw_string('MW test level') + movement]
    for slot, info in enumerate(userinfos):
        out.append(bytes([40, slot]) + struct.pack('<i', 11 + slot) + mw_string(info))
    return out


def scenario_mw_hostile_server(gamedir, served, models, skin, stream_bytes):
    """A hostile MW server: lists the given models (comma-separated) and no
    sounds, serves every file it has below the directory served in 1000-byte
    fragments, and gives its one player the skin. With stream_bytes above 0
    it answers the skin's download by pushing fragments of 30000 bytes at
    50% whatever the client asks, until that much went or the client moves
    on. Reports the string commands, what it streamed, then done after
    "begin"."""
    import os
    s = udp()
    say(s.getsockname()[1])
    end = time.time() + PROGRAM_TIMEOUT
    client = mw_accept(s, end)
    if client is None:
        say('done')
        return
    peer = MWEndpoint(s, client)
    count, handled, fragments = 7, 0, []
    streaming, streamed, burst_after = False, 0, 0
    stream_name, stream_bytes = 'skins/%s.pcx' % skin, int(stream_bytes)
    chunk = bytes([41]) + struct.pack('<hB', 30000, 50) + b'S' * 30000
    while time.time() < end:
        peer.pump(0.002 if streaming else 0.02)
        begun = False
        while handled < len(peer.commands):
            command = peer.commands[handled]
            handled += 1
            words = command.split()
            if words[:1] not in (['nextdl'], ['setinfo']):
                say('stringcmd', command)
                streaming = False
            if command == 'new':
                peer.queue.extend(mw_new_level(gamedir, count, ['\\name\\Tester\\skin\\' + skin]))
            elif words[:1] == ['soundlist']:
                peer.queue.append(bytes([46, 0]) + b'\0' + bytes([0]))
            elif words[:1] == ['modellist']:
                peer.queue.append(bytes([45, 0]) + b''.join(mw_string(m) for m in models.split(',')) + b'\0' +
                                  bytes([0]))
            elif words[:1] == ['download'] and len(words) == 2 and words[1] == stream_name and stream_bytes > 0:
                streaming, burst_after = True, peer.in_sequence
            elif words[:1] == ['download'] and len(words) == 2:
                path = os.path.join(served, words[1])
                if os.path.isfile(path):
                    with open(path, 'rb') as f:
                        data = f.read()
                    fragments = mw_download_fragments(data, -(-len(data) // 1000))
                    peer.queue.append(fragments.pop(0))
                else:
                    peer.queue.append(bytes([41]) + struct.pack('<hB', -1, 0))
            elif command == 'nextdl' and fragments and not streaming:
                peer.queue.append(fragments.pop(0))
            elif words[:1] == ['prespawn']:
                peer.queue.append(bytes([9]) + mw_string('skins\n'))
            elif words[:1] == ['begin']:
                begun = True
        if begun:
            break
        # Two packets of two fragments for each packet the client sends:
        # as fast as it reads, never more than its socket holds.
        if streaming and peer.in_sequence > burst_after:
            burst_after = peer.in_sequence
            for _ in range(2):
                if streamed < stream_bytes:
                    peer.send(chunk + chunk)
                    streamed += 60000
    say('streamed', streamed)
    say('done')


def scenario_mw_server(gamedir, frames):
    """Answers an MW client's challenge and connect, then leads it through
    its lists (the sound list in two parts), serves one sound in two
    fragments and a skin in one, answers the other files with "not found",
    stuffs "skins", and after "begin" sends frames of packet entities
    (full, then deltas against the packet the client names) and player
    updates. Reports the string commands and what it sent last."""
    s = udp()
    say(s.getsockname()[1])
    end = time.time() + PROGRAM_TIMEOUT
    client = mw_accept(s, end)
    if client is None:
        say('done')
        return
    peer = MWEndpoint(s, client)
    count = 7
    files = {'sound/mwtest/one.wav': bytes(range(256)) * 12, 'skins/hunter.pcx': b'PCX' + bytes(500)}
    pieces = {'sound/mwtest/one.wav': 2, 'skins/hunter.pcx': 1}
    fragments, handled = [], 0
    game, sent, frame_number, deltas_sent = False, {}, 0, 0
    while time.time() < end:
        peer.pump(0.02)
        while handled < len(peer.commands):
            command = peer.commands[handled]
            handled += 1
            say('stringcmd', command)
            words = command.split()
            if command == 'new':
                peer.queue.extend(mw_new_level(gamedir, count, ['\\name\\Tester\\skin\\hunter',
                                                                 '\\name\\Other\\skin\\../x']))
            elif words[:1] == ['soundlist'] and words[2:] == ['0']:
                peer.queue.append(bytes([46, 0]) + mw_string('mwtest/one.wav') + b'\0' + bytes([1]))
            elif words[:1] == ['soundlist']:
                peer.queue.append(bytes([46, int(words[2])]) + mw_string('mwtest/two.wav') + b'\0' + bytes([0]))
            elif words[:1] == ['modellist']:
                peer.queue.append(bytes([45, 0]) + mw_string('maps/mwtest.bsp') + mw_string('progs/player.mdl') +
                                  mw_string('*1') + b'\0' + bytes([0]))
            elif words[:1] == ['download'] and len(words) == 2:
                if words[1] in files:
                    fragments = mw_download_fragments(files[words[1]], pieces[words[1]])
                    peer.queue.append(fragments.pop(0))
                else:
                    peer.queue.append(bytes([41]) + struct.pack('<hB', -1, 0))
            elif command == 'nextdl' and fragments:
                peer.queue.append(fragments.pop(0))
            elif words[:1] == ['prespawn']:
                peer.queue.append(bytes([9]) + mw_string('skins\n'))
            elif words[:1] == ['begin']:
                game = True
        if not game or peer.pending is not None or peer.queue:
            continue
        sequence = peer.last_client_sequence
        if sequence <= peer.out_sequence:
            continue
        frame_number += 1
        entities = {40: (3, 100.0 + 10 * frame_number)}
        if frame_number <= 3:
            entities[41] = (4, -50.0)
        base, from_byte = None, 0
        if peer.deltas and peer.deltas[-1][0] == sequence:
            from_byte = peer.deltas[-1][1]
            known = [q for q in sent if q & 0xff == from_byte]
            if known:
                base = sent[max(known)]
        payload = mw_player_info(0, (8.0, 16.0, 24.0), 0) + \
            mw_player_info(1, (32.0 + frame_number, 0.0, 0.0), 200)
        payload += mw_packet_entities(entities, base, from_byte)
        deltas_sent += base is not None
        peer.send(payload, sequence)
        sent[peer.out_sequence] = entities
        if frame_number >= frames:
            break
    say('frames', frame_number, 'deltas', deltas_sent)
    say('last', *['%d:%d:%g' % (n, m, x) for n, (m, x) in sorted(sent[peer.out_sequence].items())] if sent else [])
    say('done')


_MW_SCENARIOS = {'mw_server': lambda gamedir, frames: scenario_mw_server(gamedir, int(frames)),
                 'mw_hostile_server': scenario_mw_hostile_server}

# ---- HTTP downloads and in-band downloads seen from the client ----

def scenario_download_http_server(directory):
    """Serves the files of directory on 127.0.0.1 as `python3 -m http.server`
    does, plus: "Range: bytes=N-" answered 206, or 416 naming the length
    when N is at or past the end; /slow/<name> trickles the file in eight
    pieces 0.15 s apart."""
    import functools
    import http.server
    import os
    import threading

    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            slow = self.path.startswith('/slow/')
            name = self.path[len('/slow/'):] if slow else self.path.lstrip('/').split('?')[0]
            path = os.path.join(directory, name)
            wanted = self.headers.get('Range')
            if not slow and not wanted:
                return super().do_GET()
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, 'rb') as f:
                data = f.read()
            start = int(wanted.split('=')[1].split('-')[0]) if wanted else 0
            if start >= len(data) and wanted:
                self.send_response(416)
                self.send_header('Content-Range', 'bytes */%d' % len(data))
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            self.send_response(206 if wanted else 200)
            if wanted:
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
            self.send_header('Content-Length', str(len(data) - start))
            self.end_headers()
            body, step = data[start:], max(1, (len(data) - start + 7) // 8)
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                if slow:
                    time.sleep(0.15)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(server.server_address[1])
    wait_go()
    server.shutdown()


def scenario_inband_download_server(mode, name, hexdata):
    """A server for a client that opens its connection straight to this port
    (no handshake). Modes: "good" and "corrupt" wait for "download <name>",
    announce the file, wait for "sv_startdownload", send it in 700-byte
    svc_downloaddata fragments and finish with its size and CRC (off by one
    for "corrupt"); "unasked" announces <name> without being asked.
    Reports "startdownload 0|1" and "done"."""
    data = bytes.fromhex(hexdata)
    s = udp()
    say(s.getsockname()[1])
    first, client = receive(s, 10.0)
    if first is None:
        say('done')
        return
    peer = Endpoint(s, client)
    state = {'sequence': 0, 'unreliable': 1, 'commands': []}

    def handle(packet):
        flags, _, _, payload = parse_header(packet)
        if flags & UNRELIABLE:
            return
        for kind, value in peer.commands(packet):
            if kind == 'stringcmd':
                state['commands'].append(value)

    def pump(seconds):
        stop = time.time() + seconds
        while time.time() < stop:
            packet, _ = receive(s, max(0.0, stop - time.time()))
            if packet is not None:
                handle(packet)

    def send_reliable(payload):
        sequence = state['sequence']
        state['sequence'] += 1
        deadline = time.time() + PROGRAM_TIMEOUT
        while time.time() < deadline:
            s.sendto(header(DATA | EOM, payload, sequence), client)
            stop = time.time() + 0.5
            while time.time() < stop and sequence not in peer.acks:
                packet, _ = receive(s, max(0.0, stop - time.time()))
                if packet is not None:
                    handle(packet)
            if sequence in peer.acks:
                return

    def await_command(text, timeout):
        stop = time.time() + timeout
        while time.time() < stop and text not in state['commands']:
            pump(0.05)
        return text in state['commands']

    def stuff(text):
        send_reliable(bytes([9]) + text.encode('latin-1') + b'\0')

    handle(first)
    if mode != 'unasked' and not await_command('download ' + name, PROGRAM_TIMEOUT):
        say('missing', 'download')
        say('done')
        return
    stuff('\ncl_downloadbegin %d %s\n' % (len(data), name))
    started = await_command('sv_startdownload', 1.5 if mode == 'unasked' else 10)
    say('startdownload', int(started))
    if started:
        for start in range(0, len(data), 700):
            piece = data[start:start + 700]
            payload = bytes([50]) + struct.pack('<iH', start, len(piece)) + piece
            s.sendto(header(UNRELIABLE, payload, state['unreliable']), client)
            state['unreliable'] += 1
            pump(0.02)
        crc = binascii.crc_hqx(data, 0xFFFF) ^ (1 if mode == 'corrupt' else 0)
        stuff('\ncl_downloadfinished %d %d %s\n' % (len(data), crc, name))
        pump(0.5)
    say('done')



def main():
    name, args = sys.argv[1], sys.argv[2:]
    if name == 'md4':
        print(MD4(args[0].encode()).hexdigest())
    elif name == 'reliable':
        scenario_reliable(int(args[0]))
    elif name == 'relay':
        scenario_relay(int(args[0]), int(args[1]), float(args[2]), int(args[3]))
    elif name == 'server_queries':
        scenario_server_queries(int(args[0]))
    elif name == 'silent':
        scenario_silent()
    elif name == 'fake_server':
        scenario_fake_server()
    elif name == 'rcon_server':
        scenario_rcon_server(int(args[0]), args[1])
    elif name == 'rcon_listener':
        scenario_rcon_listener(args[0])
    elif name == 'game_server':
        scenario_game_server(args[0], int(args[1]), args[2] if len(args) > 2 else '',
                             int(args[3]) if len(args) > 3 else 0, paced=args[4] if len(args) > 4 else None)
    elif name == 'scoreboard_server':
        scenario_scoreboard_server(args[0], int(args[1]))
    elif name == 'decode':
        scenario_decode(args[0], *args[1:])
    elif name == 'http_server':
        scenario_http_server()
    elif name == 'download_http_server':
        scenario_download_http_server(args[0])
    elif name == 'inband_download_server':
        scenario_inband_download_server(*args)
    elif name == 'read_demo':
        scenario_read_demo(args[0])
    elif name == 'download_client':
        scenario_download_client(int(args[0]), *args[1:])
    elif name == 'flood_client':
        scenario_flood_client(int(args[0]), args[1], args[2])
    elif name == 'fake_master':
        scenario_fake_master()
    elif name == 'game_client':
        scenario_game_client(int(args[0]), int(args[1]), float(args[2]) if len(args) > 2 else 0.0,
                             int(args[3]) if len(args) > 3 else 0, args[4:])
    else:
        # Scenarios that take their arguments as they come.
        {**_MW_SCENARIOS, **_LATER_SCENARIOS, **_HOSTILE_SCENARIOS}[name](*args)



# ---- in-band downloads: a client that asks the server for files ----

SIGNON_REPLIES = {1: 'prespawn', 2: 'spawn', 3: 'begin'}


class ClientSession:
    """A connected game client's two channels: reliable messages (one
    fragment in flight, resent until acknowledged) and unreliable packets;
    what the server sends is read into state (prints, download blocks) and
    the reliable events list. With signon set it answers the sign-on
    numbers with prespawn, spawn and begin."""

    def __init__(self, s, peer, signon=False):
        self.s, self.peer = s, peer
        self.ep = Endpoint(s, peer)
        self.state, self.events = {}, []
        self.parsed, self.queue, self.inflight = 0, [], None
        self.sendsequence, self.unreliable_sequence = 0, 1
        self.signon, self.answered = signon, set()
        self.datagrams = 0

    def message(self, payload):
        """Queues one reliable message, cut into fragments as the engine cuts them."""
        while len(payload) > FRAGMENT:
            self.queue.append((DATA, payload[:FRAGMENT]))
            payload = payload[FRAGMENT:]
        self.queue.append((DATA | EOM, payload))

    def command(self, text):
        self.message(b'\x04' + text.encode('latin-1') + b'\0')

    def signed_on(self):
        return 3 in self.answered and not self.queue and self.inflight is None

    def prints(self, word):
        return sum(1 for text in self.state.get('prints', []) if word in text)

    def send_unreliable(self, payload):
        self.s.sendto(header(UNRELIABLE, payload, self.unreliable_sequence), self.peer)
        self.unreliable_sequence += 1

    def pump(self, timeout=0.02):
        data, _ = receive(self.s, timeout)
        if data and not data.startswith(PREFIX):
            flags, _, sequence, _ = parse_header(data)
            if flags & UNRELIABLE:
                self.datagrams += 1
                read_server_message(data[8:], [], self.state)
            elif flags & ACK:
                if self.inflight is not None and sequence == self.sendsequence:
                    self.inflight, self.sendsequence = None, self.sendsequence + 1
            else:
                self.ep.on_packet(data)
                while self.parsed < len(self.ep.messages):
                    read_server_message(self.ep.messages[self.parsed], self.events, self.state)
                    self.parsed += 1
        stage = self.state.get('signon', 0)
        if self.signon and stage in SIGNON_REPLIES and stage not in self.answered:
            self.answered.add(stage)
            self.command(SIGNON_REPLIES[stage])
        if self.inflight is None and self.queue:
            flags, payload = self.queue.pop(0)
            packet = header(flags, payload, self.sendsequence)
            self.inflight = (packet, time.time())
            self.s.sendto(packet, self.peer)
        elif self.inflight is not None and time.time() - self.inflight[1] > 0.5:
            self.s.sendto(self.inflight[0], self.peer)
            self.inflight = (self.inflight[0], time.time())

    def stuffed(self, word):
        """The first reliable stuff text starting with word, taken from the
        events, or None."""
        for n, event in enumerate(self.events):
            if event.startswith('stufftext:' + word):
                del self.events[n]
                return event[len('stufftext:'):]
        return None


def ack_download(start, size):
    return b'\x33' + struct.pack('<ih', start, size)


def download_one(session, name, badacks, deadline):
    """One download request; reports what the server answered and, for a
    served file, its blocks, the finished text and the CRC of the bytes."""
    session.state['prints'], session.state['blocks'] = [], []
    session.command('download ' + name)
    begin, stop, answered = None, None, None
    while time.time() < deadline and begin is None:
        session.pump()
        begin = session.stuffed('cl_downloadbegin')
        stop = stop or session.stuffed('stopdownload')
        if answered is None and (stop or session.state['prints']):
            answered = time.time()
        if answered is not None and time.time() - answered > 0.5:
            break
    prints = ''.join(session.state['prints']).replace('\n', '|')
    if begin is None:
        say('refused', name, 'stop' if stop else 'nostop', prints)
        return
    length = int(begin.split()[1])
    say('begin', begin)
    session.command('sv_startdownload')
    data, expected, count, biggest, finished, early = bytearray(length), 0, 0, 0, None, False
    while time.time() < deadline and finished is None:
        session.pump(0.01)
        finished = session.stuffed('cl_downloadfinished')
        while session.state['blocks'] and finished is None:
            position, block = session.state['blocks'].pop(0)
            count, biggest = count + 1, max(biggest, len(block))
            if position < expected:
                continue  # sent again after a rewind: already acknowledged
            if position > expected:
                # A gap: this acknowledgement's start is not the server's
                # position, which sends it back to the last acknowledged byte.
                session.send_unreliable(ack_download(position, len(block)))
                continue
            data[position:position + len(block)] = block
            if badacks and position + len(block) == length:
                # The server has sent everything and the earlier
                # acknowledgements are in: none of these may move it (no
                # size, a negative one, more than was sent, the wrong start).
                for start, size in ((position, 0), (position, -5), (position, len(block) + 1), (position + 1, 1)):
                    session.send_unreliable(ack_download(start, size))
                deadline_bad = time.time() + 0.3
                while time.time() < deadline_bad and finished is None:
                    session.pump(0.01)
                    finished = session.stuffed('cl_downloadfinished')
                if finished is not None:
                    early = True
                    break
            session.send_unreliable(ack_download(position, len(block)))
            expected += len(block)
    early = early or (finished is not None and expected < length)
    say('blocks', count, 'biggest', biggest)
    say('finished', finished if finished is not None else '(none)')
    say('received', expected, 'early' if early else 'complete')
    say('pycrc', binascii.crc_hqx(bytes(data[:expected]), 0xFFFF))


def scenario_download_client(server_port, *requests):
    """Connects and asks for each file in turn ("badack:" before a name also
    sends bad acknowledgements for its first block), then disconnects."""
    s = udp()
    peer = ('127.0.0.1', server_port)
    say(s.getsockname()[1])
    wait_go()
    deadline = time.time() + PROGRAM_TIMEOUT
    say('accepted', int(client_connect(s, peer, deadline, b'fetcher')))
    session = ClientSession(s, peer)
    for request in requests:
        badacks = request.startswith('badack:')
        download_one(session, request[7:] if badacks else request, badacks, deadline)
    session.send_unreliable(b'\x02')
    say('done')



# ---- hostile players and hosts ----

def pump_until(sessions, done, deadline):
    """Pumps the sessions until done() holds or the deadline passes; whether
    it holds."""
    while time.time() < deadline and not done():
        for session in sessions:
            session.pump(0.002)
    return done()


def scenario_chat_flood(server_port, lines, messages):
    """A victim and a flooder sign on; the flooder sends a few reliable
    messages of thousands of say commands each, then the victim says a line
    of its own, which reaches each player after every flood line the server
    let through, and the victim counts its datagrams until more than ten
    came after its line. Reports what each was sent. Every wait is for its
    event, and ends early when the server drops either player."""
    peer = ('127.0.0.1', int(server_port))
    victim_socket, flooder_socket = udp(), udp()
    say(victim_socket.getsockname()[1], flooder_socket.getsockname()[1])
    wait_go()
    deadline = time.time() + PROGRAM_TIMEOUT
    accepted = (client_connect(victim_socket, peer, deadline, b'victim')
                and client_connect(flooder_socket, peer, deadline, b'flooder'))
    say('accepted', int(accepted))
    victim, flooder = ClientSession(victim_socket, peer, True), ClientSession(flooder_socket, peer, True)
    both = (victim, flooder)

    def dropped():
        return any(c.state.get('disconnected') for c in both)

    def delivered(*sessions):
        return all(not c.queue and c.inflight is None for c in sessions)

    pump_until(both, lambda: dropped() or all(c.signed_on() for c in both), deadline)
    say('signed_on', int(all(c.signed_on() for c in both)))
    victim.command('name victim')
    flooder.command('name flooder')
    pump_until(both, lambda: dropped() or delivered(victim, flooder), deadline)
    flood = b''.join(b'\x04say flood %d\0' % n for n in range(int(lines)))
    for _ in range(int(messages)):
        flooder.message(flood)
    pump_until(both, lambda: dropped() or delivered(flooder), deadline)
    say('flood_sent', int(delivered(flooder)))
    before = victim.datagrams
    victim.command('say still here')
    pump_until(both, lambda: dropped() or (victim.prints('victim: still here') and flooder.prints('victim: still here')
                                           and victim.datagrams - before > 10), deadline)
    say('victim', victim.datagrams - before, victim.prints('flooder: flood'), victim.prints('victim: still here'),
        int(bool(victim.state.get('disconnected'))))
    say('flooder', flooder.prints('too fast'), flooder.prints('flooder: flood'))
    for session in both:
        session.send_unreliable(b'\x02')
    say('done')


def scenario_challenge_flood(server_port, flooders):
    """A client takes its challenge, then as many other ports of its host
    ask for challenges; reports the replies they got and the answer to the
    client's connect with its challenge."""
    peer = ('127.0.0.1', int(server_port))
    c = udp()
    say(c.getsockname()[1])
    wait_go()
    c.sendto(PREFIX + b'getchallenge', peer)
    data, _ = receive(c, 5)
    challenge = data[len(PREFIX) + 10:] if data and data.startswith(PREFIX + b'challenge ') else b''
    say('challenge', int(bool(challenge)))
    others = [udp() for _ in range(int(flooders))]
    for n, other in enumerate(others):
        other.sendto(PREFIX + b'getchallenge', peer)
        if n % 16 == 15:
            time.sleep(0.005)  # within the socket buffers of a loaded machine
    time.sleep(0.5)
    say('flood_replies', sum(len(receive_all(other, 0.0)) for other in others))
    c.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge + b'\\name\\waiting', peer)
    data, _ = receive(c, 3)
    say('connect', 'none' if data is None else data[len(PREFIX):].decode('latin-1'))
    c.sendto(header(UNRELIABLE, b'\x02', 1), peer)
    say('done')


def scenario_slot_holder(server_port, host, tries, seconds):
    """Connections from one host that never sign on, kept alive with nops,
    and meanwhile a player from 127.0.0.1 who signs on. Reports how many
    the server took and refused (and why), whether the player got in, and
    how many held connections the server dropped while their nops went on."""
    peer = ('127.0.0.1', int(server_port))
    holders = []
    for _ in range(int(tries)):
        h = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        h.bind((host, 0))
        holders.append(h)
    player_socket = udp()
    say(player_socket.getsockname()[1])
    wait_go()
    deadline = time.time() + float(seconds)
    held, refusals = [], []
    for h in holders:
        challenge = None
        while challenge is None and time.time() < deadline:
            h.sendto(PREFIX + b'getchallenge', peer)
            data, _ = receive(h, 0.5)
            if data and data.startswith(PREFIX + b'challenge '):
                challenge = data[len(PREFIX) + 10:]
        answer = None
        while challenge and answer is None and time.time() < deadline:
            h.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge, peer)
            data, _ = receive(h, 0.5)
            if data and data.startswith(PREFIX):
                answer = data[len(PREFIX):]
        if answer == b'accept':
            held.append(h)
        elif answer is not None:
            refusals.append(answer.decode('latin-1'))
    say('held', len(held), 'refused', len(refusals))
    for text in sorted(set(refusals)):
        say('refusal', text)
    player = ClientSession(player_socket, peer, True)
    say('player_accepted', int(client_connect(player_socket, peer, deadline, b'player')))
    alive, sequence, nops, lastnop = set(held), 1, 0, 0.0
    while time.time() < deadline and alive:
        if time.time() - lastnop > 0.1:
            for h in alive:
                h.sendto(header(UNRELIABLE, b'\x01', sequence), peer)
            sequence, nops, lastnop = sequence + 1, nops + 1, time.time()
        player.pump(0.005)
        for h in list(alive):
            for data in receive_all(h, 0.0):
                if not data.startswith(PREFIX) and parse_header(data)[0] & UNRELIABLE and data[8:9] == b'\x02':
                    alive.discard(h)
    say('dropped', len(held) - len(alive), 'nops', nops)
    pump_until((player,), lambda: player.signed_on() or player.state.get('disconnected'), deadline)
    say('player_signed_on', int(player.signed_on()), 'disconnected', int(bool(player.state.get('disconnected'))))
    player.send_unreliable(b'\x02')
    say('done')


def scenario_host_share(server_port):
    """A connect from one port of this host, then a connect and a legacy
    connect from another port; reports the replies."""
    server = ('127.0.0.1', int(server_port))
    first, second = udp(), udp()
    say(first.getsockname()[1], second.getsockname()[1])

    def connect(s):
        s.sendto(PREFIX + b'getchallenge', server)
        data, _ = receive(s, 2)
        challenge = data[len(PREFIX) + 10:] if data else b''
        s.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge, server)
        data, _ = receive(s, 2)
        return 'none' if data is None else data.hex()

    say('first', connect(first))
    say('second', connect(second))
    second.sendto(control(1, b'MORVO\x00\x03'), server)
    data, _ = receive(second, 2)
    say('legacy', 'none' if data is None else data.hex())
    say('done')


_HOSTILE_SCENARIOS = {'rcon_command': scenario_rcon_command, 'chat_flood': scenario_chat_flood, 'challenge_flood': scenario_challenge_flood,
                      'slot_holder': scenario_slot_holder, 'host_share': scenario_host_share}


# ---- per-client demos: reading a demo file back ----

def scenario_read_demo(path):
    """The first line (the forced track), then one line per record: whether
    it is marked as client data, its first byte and its length; 'end ok'
    when the records fill the file exactly."""
    say(0)
    wait_go()
    with open(path, 'rb') as f:
        data = f.read()
    newline = data.index(b'\n')
    say('track', data[:newline].decode())
    i = newline + 1
    while i + 16 <= len(data):
        word, _, _, _ = struct.unpack_from('<I3f', data, i)
        length = word & 0x7fffffff
        body = data[i + 16:i + 16 + length]
        if len(body) != length or not length:
            break
        say('record', 'client' if word & 0x80000000 else 'server', body[0], length)
        i += 16 + length
    say('end', 'ok' if i == len(data) else 'trailing %d' % (len(data) - i))


# ---- demo files (client demos): the track line, then records of a 32-bit
# length, three float view angles and the server message ----

def read_demo(data):
    """The track line's text and the (length, angles, payload) records; a
    record cut short ends the list with None."""
    nl = data.index(b'\n')
    track, i, records = data[:nl].decode('latin-1'), nl + 1, []
    while i < len(data):
        if i + 16 > len(data):
            records.append(None)
            break
        length, = struct.unpack_from('<i', data, i)
        angles = struct.unpack_from('<3f', data, i + 4)
        size = length & 0x7fffffff
        if i + 16 + size > len(data):
            records.append(None)
            break
        records.append((length, angles, data[i + 16:i + 16 + size]))
        i += 16 + size
    return track, records


def scenario_demo_read(path):
    """Reads a client demo and reports its track line, its records, the last
    payload and the entities its NF7 entity frames leave."""
    say(0)
    with open(path, 'rb') as f:
        track, records = read_demo(f.read())
    say('track', track)
    say('records', len(records), 'cut', int(bool(records) and records[-1] is None))
    whole = [r for r in records if r is not None]
    say('last', whole[-1][2].hex() if whole else '')
    state, unparsed, frames = {}, 0, 0
    for _, _, payload in whole:
        events = []
        if not read_server_message(payload, events, state):
            unparsed += 1
        frames += events.count('entities')
    say('frames', frames, 'unparsed', unparsed)
    entities = state.get('entities', {})
    say('entities', ' '.join('%d:%.1f,%.1f,%.1f' % (n, *entities[n]) for n in sorted(entities)))
    say('done')


def scenario_demo_write(path, track, *records):
    """Writes a demo file: the track line as given (escapes allowed) and
    records given as <length or "skip">:<hex payload>."""
    say(0)
    out = track.encode('latin-1').decode('unicode_escape').encode('latin-1')
    for record in records:
        kind, payload = record.split(':', 1)
        payload = bytes.fromhex(payload)
        length = len(payload) | (0x80000000 if kind == 'skip' else 0)
        if kind not in ('skip', 'full'):
            length = int(kind)
        out += struct.pack('<I3f', length & 0xffffffff, 1.0, 2.0, 3.0) + payload
    with open(path, 'wb') as f:
        f.write(out)
    say('done')



# ---- a delaying relay for prediction tests: a client's packets reach the
# server, and the server's the client, a fixed time after they were sent ----

def scenario_delay_relay(server_port, delay_ms):
    """Holds every packet between one client (the first sender on the front
    socket) and the server for delay_ms before passing it on, until told to
    stop: a client under the emulator on a busy machine may take many
    minutes, so the time bound (twenty minutes) only ends a relay whose test
    is gone."""
    front, back = udp(), udp()
    server = ('127.0.0.1', int(server_port))
    delay = float(delay_ms) / 1000.0
    say(front.getsockname()[1])
    client, queue, forwarded = None, [], 0
    end = time.time() + 1200
    while time.time() < end:
        wait = max(0.0, min([due for due, _, _, _ in queue] + [time.time() + 0.05]) - time.time())
        ready, _, _ = select.select([front, back, sys.stdin], [], [], wait)
        if sys.stdin in ready and not sys.stdin.read(1):
            break
        now = time.time()
        if front in ready:
            data, sender = front.recvfrom(65536)
            client = client or sender
            queue.append((now + delay, back, data, server))
        if back in ready:
            data, _ = back.recvfrom(65536)
            if client:
                queue.append((now + delay, front, data, client))
        for item in [q for q in queue if q[0] <= now]:
            queue.remove(item)
            item[1].sendto(item[2], item[3])
            forwarded += 1
    say('forwarded', forwarded)

_LATER_SCENARIOS = {'demo_read': scenario_demo_read, 'demo_write': scenario_demo_write,
                    'delay_relay': scenario_delay_relay}



# ---- players joining: a client that signs on and leaves without a word,
# and a crowd of clients of one host joining at once ----

import os

class JoiningClient:
    """One game client's way into the game, stepped without blocking:
    "getchallenge" and "connect" each resent every half second until
    answered, then the sign-on replies (prespawn, spawn, begin) to the
    sign-on numbers; joined holds the seconds from start to the server's
    acknowledgement of "begin", or None. In the game it sends a nop now and
    then, as a player's moves would, so the server keeps its slot; stale
    tells that a reliable packet of an older connection came."""

    def __init__(self, s, peer, name, start):
        self.s, self.peer, self.name, self.start = s, peer, name, start
        self.challenge, self.session, self.lastsent = None, None, 0.0
        self.signon, self.begin_sequence, self.joined = 0, None, None
        self.connects = 0

    def _handshake(self, now):
        data, _ = receive(self.s, 0)
        if data and data.startswith(PREFIX + b'challenge ') and self.challenge is None:
            self.challenge, self.lastsent = data[len(PREFIX) + 10:].split(b'\0')[0], 0.0
        elif data and data.startswith(PREFIX + b'accept') and self.challenge is not None:
            self.session = ClientSession(self.s, self.peer)
            return
        if now - self.lastsent >= 0.5:
            self.lastsent = now
            if self.challenge is None:
                self.s.sendto(PREFIX + b'getchallenge', self.peer)
            else:
                self.connects += 1
                self.s.sendto(PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + self.challenge
                              + b'\\name\\' + self.name, self.peer)

    def stale(self):
        return self.session is not None and self.session.ep.ahead > 0

    def server_time(self):
        """The server's clock as its last datagram to us gave it, or None."""
        return self.session.state.get('time') if self.session is not None else None

    def step(self, now):
        if self.session is None:
            self._handshake(now)
            return
        for _ in range(64):  # everything that waits, so no client falls behind
            self.session.pump(0)
            if not select.select([self.s], [], [], 0)[0]:
                break
        signon = self.session.state.get('signon', 0)
        if signon != self.signon:
            self.signon = signon
            reply = {1: 'prespawn', 2: 'spawn', 3: 'begin'}.get(signon)
            if reply:
                self.session.command(reply)
                if reply == 'begin':
                    self.begin_sequence = self.session.sendsequence + len(self.session.queue) - 1
                    if self.session.inflight is not None:
                        self.begin_sequence += 1
        if (self.joined is None and self.begin_sequence is not None
                and self.session.sendsequence > self.begin_sequence):
            self.joined = now - self.start
        if self.joined is not None and now - self.lastsent >= 1.0:
            self.lastsent = now
            self.session.send_unreliable(b'\x01')

    def leave(self):
        if self.session is not None:
            self.session.send_unreliable(b'\x02')


def join_all(clients, deadline, stop=lambda: False):
    while (time.time() < deadline and any(c.joined is None for c in clients)
           and not any(c.stale() for c in clients) and not stop()):
        select.select([c.s for c in clients], [], [], 0.01)
        now = time.time()
        for c in clients:
            c.step(now)


def scenario_signon_client(server_port, local_port, seconds):
    """Signs on from the given local port (0: any) within seconds, reports
    'joined' and the seconds it took, and 'stale' with the reliable packets
    of an older connection that came instead of the greeting (the first
    ends the wait: the greeting can no longer be read); then ends at once
    without a disconnect, as a client that crashed or was killed."""
    s = udp(int(local_port))
    say(s.getsockname()[1])
    client = JoiningClient(s, ('127.0.0.1', int(server_port)), b'rejoiner', time.time())
    join_all([client], time.time() + float(seconds))
    say('joined', '%.2f' % client.joined if client.joined is not None else 'never')
    say('stale', client.session.ep.ahead if client.session is not None else 0)
    sys.stdout.flush()
    os._exit(0)


def scenario_crowd_clients(server_port, count, seconds, block):
    """count clients on 127.0.0.1, each on its own port, join at once and
    keep retrying twice a second; reports how many got into the game
    within seconds, and the slowest. The wait ends early when the server's
    clock, as its datagrams to the players in show it, ran twenty blocks
    past the last join while each waiting client asked ten times more: a
    host's block that never ends. The players stay in until told to go."""
    peer = ('127.0.0.1', int(server_port))
    sockets = [udp() for _ in range(int(count))]
    say(sockets[0].getsockname()[1])
    start = time.time()
    clients = [JoiningClient(s, peer, b'crowd%d' % n, start) for n, s in enumerate(sockets)]
    mark = {'joined': 0, 'time': None, 'connects': 0}

    def stalled():
        joined = [c for c in clients if c.joined is not None]
        waiting = len(clients) - len(joined)
        times = [t for t in (c.server_time() for c in joined) if t is not None]
        connects = sum(c.connects for c in clients)
        if len(joined) != mark['joined'] or mark['time'] is None:
            mark.update(joined=len(joined), time=max(times) if times else None, connects=connects)
            return False
        return (max(times) - mark['time'] > 20 * float(block)
                and connects - mark['connects'] >= 10 * waiting)

    join_all(clients, start + float(seconds), stalled)
    times = sorted(c.joined for c in clients if c.joined is not None)
    say('joined', len(times))
    say('slowest', '%.2f' % times[-1] if times else 'never')
    say('times', ' '.join('%.1f' % t for t in times))
    # In the game until the test has looked (it closes our stdin).
    end = time.time() + PROGRAM_TIMEOUT
    while time.time() < end and not select.select([sys.stdin], [], [], 0.05)[0]:
        now = time.time()
        for c in clients:
            if c.joined is not None:
                c.step(now)
    for c in clients:
        c.leave()


_LATER_SCENARIOS.update({'signon_client': scenario_signon_client, 'crowd_clients': scenario_crowd_clients})

# ---- a hostile server: wild floats, stuffed alias bombs ----

HOSTILE_FLOATS = (float('nan'), float('inf'), float('-inf'), 1e30, -1e30, 3.0e9, -3.0e9, 3.4e38, -3.4e38)


def hostile_float_frame(frame):
    """One NF7 packet whose every float is a wild value: the movement stats
    (stat 240 on, so the client takes them), the server time, the player's
    velocities and punch vectors, extreme view angles and an entity frame
    placing the player entity at the value; the frame after the last wild
    value is a sane one at time 20."""
    if frame > len(HOSTILE_FLOATS):
        return bytes([5]) + struct.pack('<H', 1) + entity_frame_nf5(frame, 20.0, 1, (0.0, 0.0, 0.0))
    v = HOSTILE_FLOATS[frame - 1]
    out = bytes([5]) + struct.pack('<H', 1)  # svc_setview: entity 1 is the player
    for stat in (240, 241, 242, 244, 246, 250, 253):
        out += bytes([3, stat]) + struct.pack('<f', v)  # svc_updatestat, the float's bits
    out += entity_frame_nf5(frame, v, 1, (v, v, v))
    # svc_clientdata: float velocities (0x20..0x80) and punch vectors (0x10000..0x40000)
    out += bytes([15]) + struct.pack('<HB', 0x8000 | 0xE0, 0x07) + struct.pack('<6f', v, v, v, v, v, v)
    out += bytes([10]) + struct.pack('<hhh', 32767, -32768, 32767)  # svc_setangle
    return out


def scenario_hostile_float_server():
    """The NF7 sign-on with wild player settings stuffed, then one packet per
    wild float value and a sane one."""
    scenario_game_server('NF7', 3504, '_cl_rate 1e30; _cl_color nan; _cl_pmodel -1e30\n',
                         len(HOSTILE_FLOATS) + 1, hostile_float_frame)


_LATER_SCENARIOS['hostile_float_server'] = scenario_hostile_float_server



def scenario_menu_master():
    """A master listing two servers for the menu's server list; both answer
    status queries, and the first accepts a connection. Stops when told to."""
    master, first, second = udp(), udp(), udp()
    say(*(s.getsockname()[1] for s in (master, first, second)))
    names = {first: b'Alpha', second: b'Beta'}
    end = time.time() + PROGRAM_TIMEOUT
    listening = [master, first, second, sys.stdin]
    while time.time() < end:
        ready = select.select(listening, [], [], 0.5)[0]
        if sys.stdin in ready and not sys.stdin.read():
            break
        for s in ready:
            if s is sys.stdin:
                continue
            data, sender = s.recvfrom(65536)
            if s is master:
                s.sendto(PREFIX + b'getserversResponse' + _list_entry(first.getsockname()[1]) +
                         _list_entry(second.getsockname()[1]), sender)
            elif data == PREFIX + b'getstatus':
                s.sendto(_status_reply(b'\\gamename\\Test\\modname\\kv1\\gameversion\\0\\sv_maxclients\\8'
                                       b'\\clients\\0\\bots\\0\\mapname\\dm4\\hostname\\' + names[s] +
                                       b'\\protocol\\3'), sender)
            elif s is first and data == PREFIX + b'getchallenge':
                s.sendto(PREFIX + b'challenge m3nuM3nuM3', sender)
            elif s is first and data.startswith(PREFIX + b'connect\\'):
                s.sendto(PREFIX + b'accept', sender)
                say('accepted')
    say('done')


_LATER_SCENARIOS['menu_master'] = scenario_menu_master


def scenario_showlmp_server(labels, per_frame):
    """The game server's sign-on, then svc_showlmp messages naming that many
    distinct overlay labels, per_frame of them in each unreliable packet."""
    labels, per_frame = int(labels), int(per_frame)

    def payload(frame):
        first = (frame - 1) * per_frame
        body = b''
        for i in range(first, min(first + per_frame, labels)):
            body += bytes([35]) + b'label%04d\0' % i + b'gfx/pic\0' + struct.pack('<hh', i % 600, i % 400)
        return body

    scenario_game_server('NF7', 3504, '', (labels + per_frame - 1) // per_frame, payload)


_LATER_SCENARIOS['showlmp_server'] = scenario_showlmp_server



# ---- a player on a dedicated server program, for the tests between byte orders ----

def clc_move(protocol, sequence, when, yaw, forward):
    """clc_move of NF7 or NF1..NF3, walking forward at the yaw."""
    out = b'\x03' + (struct.pack('<i', sequence) if protocol == 'NF7' else b'') + struct.pack('<f', when)
    if protocol in ANGLE32_PROTOCOLS:
        out += struct.pack('<3f', 0.0, yaw, 0.0)
    else:
        out += struct.pack('<hHh', 0, int(yaw * 65536 / 360) & 0xffff, 0)
    out += struct.pack('<3h', forward, 0, 0)
    if protocol == 'NF7':
        return out + struct.pack('<iBhh6fH', 0, 0, 0, 0, *([0.0] * 6), 0)
    return out + struct.pack('<BB', 0, 0)


def scenario_player(server_port, protocol, chat):
    """A player named walker on a dedicated server, in NF7 or NF1..NF3: signs
    on, answers every entity frame with a move (and its acknowledgement),
    walks along +x until its entity has gone 64 units, says the chat line,
    and stays until the server disconnects it. Reports (every wait bounded
    by one generous deadline) the sign-on, where the player started and
    where the walk ended, the chat line (escaped) when it came back, 'kept'
    once ten entity frames came after it, then the frames while walking,
    until the chat line came back and after it, the datagrams that did not
    parse and the disconnect."""
    s = udp()
    peer = ('127.0.0.1', int(server_port))
    say(s.getsockname()[1])
    wait_go()
    deadline = time.time() + PROGRAM_TIMEOUT
    say('accepted', int(client_connect(s, peer, deadline, b'walker')))
    ep = Endpoint(s, peer)
    state, events, bad = {}, [], []
    frames = None if protocol == 'NF7' else FrameDatabaseClient(protocol)
    # The name goes with the first reply, as the engine's client sends it.
    replies = {1: [b'name walker', b'prespawn'], 2: [b'spawn'], 3: [b'begin']}
    queue, inflight, sendsequence, unreliable = [], None, 0, 1
    signon, parsed, moves, phase, start = 0, 0, 0, 'walking', None
    counts = {'walking': 0, 'chat': 0, 'after': 0}
    while time.time() < deadline and not state.get('disconnected'):
        data, _ = receive(s, 0.02)
        if data and not data.startswith(PREFIX):
            flags, _, _, payload = parse_header(data)
            if flags & UNRELIABLE and payload == b'\x02':
                state['disconnected'] = True
            elif flags & UNRELIABLE and signon == 4:
                try:
                    if frames:
                        numbers = read_message_nf1234(payload, protocol, frames)[1]
                        entities = {n: e['origin'] for n, e in frames.world.items()}
                    else:
                        now = []
                        if not read_server_message(payload, now, state):
                            raise ValueError(' '.join(now))
                        numbers = [state['frame']] if 'entities' in now else []
                        entities = state.get('entities', {})
                except (ValueError, struct.error, IndexError) as error:
                    bad.append(str(error) or 'short')
                    continue
                if not numbers:
                    continue
                counts[phase] += len(numbers)
                if phase == 'after' and counts['after'] >= 10 and counts['after'] - len(numbers) < 10:
                    say('kept')
                origin = entities.get(state.get('view'))
                if origin is not None and start is None:
                    start = list(origin)
                    say('start', '%.1f %.1f %.1f' % tuple(start))
                if phase == 'walking' and origin is not None and origin[0] - start[0] >= 64:
                    say('walked', '%.1f %.1f %.1f' % tuple(origin))
                    phase = 'chat'
                    queue.append(b'say ' + chat.encode('latin-1'))
                moves += 1
                move = clc_move(protocol, moves, state.get('time', 0.0), 0.0, 400 if phase == 'walking' else 0)
                for number in numbers:
                    move = b'\x32' + struct.pack('<i', number) + move
                s.sendto(header(UNRELIABLE, move, unreliable), peer)
                unreliable += 1
            elif flags & ACK:
                if inflight is not None and parse_header(data)[2] == sendsequence:
                    inflight, sendsequence = None, sendsequence + 1
            elif not flags & UNRELIABLE:
                ep.on_packet(data)
                while parsed < len(ep.messages):
                    message = ep.messages[parsed]
                    parsed += 1
                    # Best effort: the prints, the view entity and the server
                    # time come before any command this reader lacks.
                    read_server_message(message, events, state)
                    # The sign-on number closes each stage's reliable message.
                    if len(message) >= 2 and message[-2] == 25 and message[-1] in replies:
                        signon = message[-1]
                        queue.extend(replies[signon])
                    came = [text for text in state.get('prints', []) if chat in text]
                    if phase == 'chat' and came:
                        say('chat', came[0].strip().encode('unicode_escape').decode('ascii'))
                        phase = 'after'
        # Signed on once the server has the reply to its last stage.
        if signon == 3 and inflight is None and not queue:
            signon = 4
            say('signon', 4)
        if inflight is None and queue:
            command = queue.pop(0)
            inflight = (header(DATA | EOM, b'\x04' + command + b'\0', sendsequence), time.time())
            s.sendto(inflight[0], peer)
        elif inflight is not None and time.time() - inflight[1] > 0.5:
            s.sendto(inflight[0], peer)
            inflight = (inflight[0], time.time())
    say('frames', counts['walking'], counts['chat'], counts['after'])
    say('bad', len(bad), *bad[:3])
    say('disconnected', int(bool(state.get('disconnected'))))
    say('done')


_LATER_SCENARIOS['player'] = scenario_player


# ---- in-band downloads: a game server that serves files, hostile at will ----

def scenario_download_server(served, *options):
    """A game server of protocol NF7 for one engine client: it greets the
    client with the precache lists given, answers the sign-on stages, and
    serves the files of the served directory that the client asks for with
    "download", window by window as the client acknowledges them, ending
    each with its size and CRC-16. Options, key=value each: models=a,b and
    sounds=c,d (the lists); program=NAME (offers served/NAME as the client
    program, deflated when asked so); stuff=TEXT (stuffed after the server
    info); announce=NAME:SIZE (announces NAME with that size instead of its
    own); deflated=NAME (sends NAME's bytes as they are, announced as
    deflated); late=NAME (sends NAME's first fragment again after the
    others); past=NAME (sends a fragment past NAME's end); unasked=NAME
    (announces NAME without being asked); port=N (listens there, as the
    same server visited again). Reports each "download" asked
    for, "begin" once the client entered, and "done"."""
    import os
    import zlib
    opts = dict(o.split('=', 1) for o in options)
    start_time = time.time()
    listed = lambda key: [n for n in opts.get(key, '').split(',') if n]
    announced = dict(a.split(':') for a in listed('announce'))
    accepted = accept_client(PROGRAM_TIMEOUT, int(opts.get('port', 0)))
    if accepted is None:
        return
    s, client, peer = accepted
    state = {'sequence': 0, 'queue': [], 'inflight': None, 'unreliable': 1, 'acked': set(), 'transfer': None,
             'begun': False}

    def read(name):
        path = os.path.join(served, name)
        return open(path, 'rb').read() if os.path.isfile(path) else None

    def stuff(text):
        state['queue'].append(bytes([9]) + text.encode('latin-1') + b'\0')

    def datagram(payload=b''):
        # The server's time leads every datagram: the client answers each
        # with its move, which carries the download acknowledgements.
        payload = bytes([7]) + struct.pack('<f', time.time() - start_time) + payload
        s.sendto(header(UNRELIABLE, payload, state['unreliable']), client)
        state['unreliable'] += 1
        state['sent'] = time.time()

    def fragment(start, piece):
        datagram(bytes([50]) + struct.pack('<iH', start, len(piece)) + piece)

    def begin_download(name, words):
        data = read(name)
        if data is None:
            stuff('\nstopdownload\n')
            return
        deflate = name in listed('deflated')
        if name == opts.get('program') and 'deflate' in words:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            data, deflate = c.compress(data) + c.flush(), True
        size = int(announced.get(name, len(data)))
        stuff('\ncl_downloadbegin %d %s%s\n' % (size, name, ' deflate' if deflate else ''))
        state['transfer'] = {'name': name, 'data': data, 'started': False, 'next': 0, 'acked': 0, 'when': 0.0,
                             'extra': None}

    def command(text):
        say('stringcmd', text)
        words = text.split()
        if words[:1] == ['download'] and len(words) > 1:
            say('download', words[1])
            begin_download(words[1], words[2:])
        elif text == 'sv_startdownload' and state['transfer']:
            state['transfer']['started'] = True
        elif text in ('prespawn', 'spawn', 'begin'):
            state['queue'].append(bytes([25, {'prespawn': 2, 'spawn': 3, 'begin': 4}[text]]))
            if text == 'begin':
                state['begun'] = time.time()
                say('begin')

    def handle(packet):
        flags, _, _, payload = parse_header(packet)
        if flags & UNRELIABLE:
            for kind, value in decode_client_messages('NF7', payload):
                if kind == 'ackdownload':
                    state['acked'].add(value[0])
            return
        for kind, value in peer.commands(packet):
            if kind == 'stringcmd':
                command(value)

    def pump_transfer():
        t = state['transfer']
        if not t or not t['started']:
            return
        data, now = t['data'], time.time()
        while t['acked'] < len(data) and t['acked'] in state['acked']:
            t['acked'] = min(len(data), t['acked'] + 1024)
        if t['acked'] < len(data):
            if now - t['when'] > 1.0:
                t['next'] = t['acked']  # nothing moved: from the first block not acknowledged
            while t['next'] < len(data) and t['next'] - t['acked'] < 16384:
                fragment(t['next'], data[t['next']:t['next'] + 1024])
                t['next'] += 1024
                t['when'] = now
            return
        extra = {'late': (0, data[:1024]), 'past': (len(data), b'x' * 100)}
        for key, (start, piece) in extra.items():
            if t['name'] in listed(key) and t['extra'] is None:
                t['extra'] = start
                state['acked'].discard(start)
                fragment(start, piece)
                t['when'] = now
        if t['extra'] is not None and t['extra'] not in state['acked'] and now - t['when'] < 2.0:
            return
        crc = binascii.crc_hqx(data, 0xFFFF)
        stuff('\ncl_downloadfinished %d %d %s\n' % (len(data), crc, t['name']))
        state['transfer'] = None
        state['acked'].clear()

    def pump_reliable():
        inflight, now = state['inflight'], time.time()
        if inflight and inflight[0] in peer.acks:
            state['inflight'] = inflight = None
        if inflight is None and state['queue']:
            payload = state['queue'].pop(0)
            state['inflight'] = inflight = (state['sequence'], header(DATA | EOM, payload, state['sequence']), 0.0)
            state['sequence'] += 1
        if inflight and now - inflight[2] > 0.5:
            s.sendto(inflight[1], client)
            state['inflight'] = (inflight[0], inflight[1], now)

    greeting = bytes([8]) + b'hello\n\0'
    if opts.get('program'):
        program = read(opts['program'])
        for key, value in (('name', opts['program']), ('size', len(program)),
                           ('crc', binascii.crc_hqx(program, 0xFFFF))):
            greeting += bytes([9]) + ('csmc_prog%s %s\n' % (key, value)).encode('latin-1') + b'\0'
    greeting += bytes([9]) + b'cl_serverextension_download 2\n\0'
    greeting += (bytes([11]) + struct.pack('<i', 3504) + bytes([8, 0]) + b'start\0' +
                 b''.join(n.encode('latin-1') + b'\0' for n in listed('models')) + b'\0' +
                 b''.join(n.encode('latin-1') + b'\0' for n in listed('sounds')) + b'\0')
    state['queue'].append(greeting)
    if opts.get('stuff'):
        stuff(opts['stuff'] + '\n')
    for name in listed('unasked'):
        stuff('\ncl_downloadbegin 5 %s\n' % name)
    state['queue'].append(bytes([25, 1]))
    end = time.time() + PROGRAM_TIMEOUT
    while time.time() < end:
        if state['transfer'] or state['queue'] or state['inflight']:
            state['busy'] = time.time()
        if state['begun'] and time.time() - state.get('busy', 0) > 1.5:
            break
        packet, _ = receive(s, 0.005)
        if packet is not None:
            handle(packet)
        pump_reliable()
        pump_transfer()
        if time.time() - state.get('sent', 0) > 0.05:
            datagram()
    say('done')


_LATER_SCENARIOS['download_server'] = scenario_download_server

if __name__ == '__main__':
    main()
