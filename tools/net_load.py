#!/usr/bin/env python3
"""Load run for a dedicated server: Python game clients play through a
lossy, reordering relay on loopback, and the run reports dropped clients,
lost reliable lines, the server's frame times and its memory.

Not part of the test command; run it by hand against the release build:
  tools/build.sh host && tools/net_load.py [--clients 32] [--seconds 60]
Each client reaches the server from its own loopback address (127.0.0.2
and up), as players on different hosts do. Every client says a numbered
line every two seconds; every client must receive every line of every
other, in order. The frame time is the server's busy time between two of
its sleeps, read with strace when it is installed.
"""
import argparse
import heapq
import multiprocessing
import os
import random
import re
import select
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
import nfnet  # noqa: E402

CHAT = re.compile(r'c(\d+): m (\d+)')


def relay(server_port, clients, loss, reorder, seed, ports_out, stop):
    """One pair of sockets per client: the client's side on 127.0.0.1, the
    server's side on the client's own address. Each packet is dropped with
    probability loss; a fraction reorder is held back 20-60 ms so that
    later ones overtake it."""
    rng = random.Random(seed)
    server = ('127.0.0.1', server_port)
    near = [nfnet.udp() for _ in range(clients)]
    far = []
    for n in range(clients):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('127.0.0.%d' % (n + 2), 0))
        far.append(s)
    for s in near + far:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.setblocking(False)
    ports_out.put([s.getsockname()[1] for s in near])
    client_address = [None] * clients
    index = {s: n for n, s in enumerate(near)}
    index.update({s: n for n, s in enumerate(far)})
    held, order = [], 0
    counts = {'forwarded': 0, 'dropped': 0, 'reordered': 0}
    while not stop.is_set():
        wait = 0.05 if not held else max(0.0, min(0.05, held[0][0] - time.time()))
        ready, _, _ = select.select(near + far, [], [], wait)
        for s in ready:
            n = index[s]
            while True:
                try:
                    data, sender = s.recvfrom(65536)
                except BlockingIOError:
                    break
                if s is near[n]:
                    client_address[n] = sender
                    out, to = far[n], server
                else:
                    if client_address[n] is None:
                        continue
                    out, to = near[n], client_address[n]
                if rng.random() < loss:
                    counts['dropped'] += 1
                    continue
                if rng.random() < reorder:
                    counts['reordered'] += 1
                    order += 1
                    heapq.heappush(held, (time.time() + rng.uniform(0.02, 0.06), order, out, to, data))
                    continue
                counts['forwarded'] += 1
                out.sendto(data, to)
        now = time.time()
        while held and held[0][0] <= now:
            _, _, out, to, data = heapq.heappop(held)
            counts['forwarded'] += 1
            out.sendto(data, to)
    ports_out.put(counts)


def memory(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    values = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            key, _, rest = line.partition(':')
            if key in ('VmRSS', 'VmHWM'):
                values[key] = int(rest.split()[0])
    return values


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def server_ready(port, deadline):
    s = nfnet.udp()
    while time.time() < deadline:
        s.sendto(nfnet.PREFIX + b'getinfo', ('127.0.0.1', port))
        data, _ = nfnet.receive(s, 0.5)
        if data:
            return True
    return False


def console(server, text):
    server.stdin.write((text + '\n').encode())
    server.stdin.flush()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def frame_times(trace_path):
    """Busy spans between the server's sleeps, in milliseconds."""
    spans, last_end = [], None
    line_form = re.compile(r'^(?:\d+ +)?(\d+\.\d+) +(?:clock_)?nanosleep\(.*<(\d+\.\d+)>$')
    with open(trace_path) as f:
        for line in f:
            m = line_form.match(line.strip())
            if not m:
                continue
            start, duration = float(m.group(1)), float(m.group(2))
            if last_end is not None:
                spans.append((start - last_end) * 1000)
            last_end = start + duration
    return spans


class Player:
    def __init__(self, number, relay_port):
        self.number = number
        self.socket = nfnet.udp()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.session = nfnet.ClientSession(self.socket, ('127.0.0.1', relay_port), True)
        self.said = 0
        self.next_line = 0.0
        self.next_move = 0.0
        self.moves = 0
        self.last_datagram = time.time()
        self.seen_datagrams = 0
        self.frames = []  # entity frames received since the last move, acknowledged with it

    def pump(self, reading):
        for _ in range(32 if reading else 1):
            self.session.pump(0)
            frame = self.session.state.get('frame', 0)
            if frame and (not self.frames or self.frames[-1] != frame):
                self.frames.append(frame)
            if not reading:
                break
            if not select.select([self.socket], [], [], 0)[0]:
                break
        if self.session.datagrams != self.seen_datagrams:
            self.seen_datagrams, self.last_datagram = self.session.datagrams, time.time()

    def move(self, now):
        if now < self.next_move:
            return
        state = self.session.state
        self.moves += 1
        # Every frame that came is acknowledged, as the engine's client does.
        acks = b''.join(b'\x32' + struct.pack('<i', f) for f in self.frames[-17:-1])
        self.frames = self.frames[-1:]
        self.session.send_unreliable(acks + nfnet.clc_move_nf7(self.moves, state.get('time', 0.0), (self.number * 11) % 360,
                                                        200 if (self.moves // 40) % 2 else -200, 0,
                                                        state.get('frame', 0)))
        self.next_move = now + 0.05

    def lines_from(self):
        """Per sender, the line numbers received, in arrival order."""
        got = {}
        for text in self.session.state.get('prints', []):
            m = CHAT.search(text)
            if m:
                got.setdefault(int(m.group(1)), []).append(int(m.group(2)))
        return got


def pump_all(players, seconds, each=None):
    end = time.time() + seconds
    last_idle = 0.0
    while time.time() < end:
        ready, _, _ = select.select([p.socket for p in players], [], [], 0.005)
        ready = set(ready)
        now = time.time()
        idle = now - last_idle > 0.02
        for p in players:
            if p.socket in ready or idle:
                p.pump(p.socket in ready)
            if each:
                each(p, now)
        if idle:
            last_idle = now


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--engine', default=os.path.join(root, 'build/host/engine/minigl-engine'))
    parser.add_argument('--basedir', default=os.path.join(root, 'build/host/data/sample'))
    parser.add_argument('--clients', type=int, default=32)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--loss', type=float, default=0.05)
    parser.add_argument('--reorder', type=float, default=0.05)
    parser.add_argument('--port', type=int, default=27960)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--nice', type=int, default=-10,
                        help='priority of the server (root only), so that a busy machine does not starve it')
    parser.add_argument('--log', help='file for the server console output')
    args = parser.parse_args()

    server = subprocess.Popen([args.engine, '-basedir', args.basedir, '-dedicated', str(args.clients), '+port',
                               str(args.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    log = []
    try:
        os.setpriority(os.PRIO_PROCESS, server.pid, args.nice)
    except OSError:
        pass

    # The console output is read all along: a full pipe would stall the server.
    def read_output():
        for chunk in iter(lambda: os.read(server.stdout.fileno(), 65536), b''):
            log.append(chunk.decode('latin-1'))

    threading.Thread(target=read_output, daemon=True).start()

    stop = multiprocessing.Event()
    ports = multiprocessing.Queue()
    relay_process = None
    failures = []
    try:
        if not server_ready(args.port, time.time() + 60):
            print(''.join(log))
            sys.exit('the server did not answer')
        time.sleep(1.0)
        memory_idle = memory(server.pid)
        relay_process = multiprocessing.Process(target=relay, args=(args.port, args.clients, args.loss, args.reorder,
                                                                    args.seed, ports, stop))
        relay_process.start()
        relay_ports = ports.get(timeout=10)
        players = [Player(n, relay_ports[n]) for n in range(args.clients)]

        # Connect one at a time, the others' sign-on going on meanwhile.
        for p in players:
            deadline = time.time() + 20
            while time.time() < deadline:
                p.socket.sendto(nfnet.PREFIX + b'getchallenge', p.session.peer)
                data, _ = nfnet.receive(p.socket, 0.3)
                if data and data.startswith(nfnet.PREFIX + b'challenge '):
                    challenge = data[len(nfnet.PREFIX) + 10:].split(b'\0')[0]
                    p.socket.sendto(nfnet.PREFIX + b'connect\\protocol\\nightforge 3\\challenge\\' + challenge +
                                    b'\\name\\c%d' % p.number, p.session.peer)
                    data, _ = nfnet.receive(p.socket, 0.3)
                    if data and data.startswith(nfnet.PREFIX + b'accept'):
                        break
                pump_all([q for q in players if q is not p], 0.01)
            else:
                failures.append('client %d was not accepted' % p.number)
            p.session.command('name c%d' % p.number)
            pump_all(players[:p.number + 1], 0.05)
        deadline = time.time() + 30
        while time.time() < deadline and not all(p.session.signed_on() for p in players):
            pump_all(players, 0.1)
        unsigned = [p.number for p in players if not p.session.signed_on()]
        if unsigned:
            failures.append('not signed on: %s' % unsigned)
        pump_all(players, 2.0, lambda p, now: p.move(now))
        memory_loaded = memory(server.pid)

        trace_path = '/tmp/net_load_%d.strace' % os.getpid()
        tracer = None
        if subprocess.run(['which', 'strace'], capture_output=True).returncode == 0:
            tracer = subprocess.Popen(['strace', '-f', '-ttt', '-T', '-e', 'trace=nanosleep,clock_nanosleep', '-o',
                                       trace_path, '-p', str(server.pid)], stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        start = time.time()
        cpu_start = cpu_seconds(server.pid)
        for n, p in enumerate(players):
            p.next_line = start + 2.0 * n / len(players)

        def play(p, now):
            p.move(now)
            if now - start < args.seconds - 3 and now >= p.next_line and p.session.inflight is None:
                p.session.command('say m %d' % p.said)
                p.said += 1
                p.next_line = now + 2.0

        pump_all(players, args.seconds, play)
        cpu_used = cpu_seconds(server.pid) - cpu_start
        if tracer:
            tracer.terminate()
            tracer.wait()
        console(server, 'status')
        pump_all(players, 1.0, lambda p, now: p.move(now))
        memory_after = memory(server.pid)

        now = time.time()
        lost = 0
        for p in players:
            if p.session.state.get('disconnected'):
                failures.append('client %d was disconnected' % p.number)
            elif now - p.last_datagram > 3:
                failures.append('client %d stopped receiving %.1f s before the end' % (p.number, now - p.last_datagram))
            got = p.lines_from()
            for q in players:
                if got.get(q.number, []) != list(range(q.said)):
                    lost += 1
                    if lost <= 5:
                        failures.append('client %d got lines %s of client %d, who said %d' %
                                        (p.number, got.get(q.number, [])[:40], q.number, q.said))
        lines = sum(p.said for p in players)
        status = ''.join(log)
        if args.log:
            with open(args.log, 'w') as f:
                f.write(status)
        timing = re.findall(r'timing: +(.*)', status)
        players_line = re.findall(r'players: +(.*)', status)

        print('clients %d, %.0f s, loss %.0f%%, reordered %.0f%%' % (args.clients, args.seconds, args.loss * 100,
                                                                     args.reorder * 100))
        print('lines said %d, each to %d clients; client pairs with a missing or misordered line: %d' %
              (lines, args.clients, lost))
        if timing:
            print('server timing: %s' % timing[-1])
        if players_line:
            print('server players: %s' % players_line[-1])
        print('server CPU time during the run: %.2f s of %.0f s' % (cpu_used, args.seconds))
        if tracer:
            spans = frame_times(trace_path)
            if spans:
                print('frame time (busy between sleeps, %d frames): median %.3f ms, 99th percentile %.3f ms, '
                      'max %.3f ms' % (len(spans), statistics.median(spans), percentile(spans, 0.99), max(spans)))
            os.unlink(trace_path)
        print('memory idle:   RSS %d KiB' % memory_idle['VmRSS'])
        print('memory loaded: RSS %d KiB' % memory_loaded['VmRSS'])
        print('memory after:  RSS %d KiB, peak %d KiB' % (memory_after['VmRSS'], memory_after['VmHWM']))
        for p in players:
            p.session.send_unreliable(b'\x02')
        for line in failures:
            print('FAIL:', line)
        print('PASS' if not failures else 'FAIL')
    finally:
        stop.set()
        if relay_process:
            relay_process.join(5)
            try:
                counts = ports.get(timeout=2)
                print('relay: %s' % counts)
            except Exception:
                pass
        if server.poll() is None:
            try:
                console(server, 'quit')
                server.wait(5)
            except Exception:
                server.kill()
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
