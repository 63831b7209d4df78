#!/usr/bin/python3
"""Hashes what the end-to-end tests make: the datagrams every process sends,
and the demos and saved games left in their scratch directories.

A change meant to alter no behaviour is checked by running this on a build
from before and one from after it and comparing the two outputs:

  tools/output_hashes.py build/host-test > after.txt

Each test runs alone under ctest, traced by strace (one record per process).
A stand-in for rm(1) on PATH copies each scratch directory aside before the
test harness deletes it. Run it twice on one build to see which tests give
the same bytes every time (those that follow the wall clock do not).
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The programs whose tests play whole games, record demos or save games.
PROGRAMS = [
    'host_host_demo_test', 'host_savegame_test', 'host_host_local_game_test', 'host_host_cmd_server_test',
    'host_demo_program_test', 'host_local_game_program_test', 'host_host_program_test',
    'host_predict_program_test', 'host_download_program_test', 'server_sv_client_udp_test',
    'server_sv_demo_test', 'server_sv_download_test', 'server_sv_flood_udp_test', 'server_sample_game_test',
    'client_cl_connect_test', 'client_cl_signon_test',
]

RM_STANDIN = r'''#!/bin/sh
# Keeps a copy of each scratch directory before it goes.
for a in "$@"; do
  case "$a" in
    */scratch/*) if [ -d "$a" ]; then
        n=$(ls "$NF_KEEP" | wc -l); cp -a "$a" "$NF_KEEP/$n-$(basename "$a" | sed 's/-[0-9]*$//')"; fi ;;
  esac
done
exec /bin/rm "$@"
'''

SEND = re.compile(r'^(?:sendto|sendmsg|send)\(\d+, (?:\{msg_name=.*?msg_iov=\[\{iov_base=)?"((?:[^"\\]|\\.)*)"')


# The greeting names the build's time and the program's CRC, and the program
# records the path it was assembled from: both differ between any two builds.
BUILD_STAMP = re.compile(rb'build \d\d:\d\d:\d\d [A-Z][a-z]{2} [ \d]\d \d{4} - (\w+) \(progs -?\d+ crc\)')


def unstamped(data):
    return BUILD_STAMP.sub(rb'build STAMP - \1 (progs CRC)', data)


def payloads(trace):
    """The bytes of every datagram one process sent, in its order."""
    out = []
    with open(trace, errors='replace') as f:
        for line in f:
            m = SEND.match(line)
            if m:
                raw = bytes(int(h, 16) for h in re.findall(r'\\x([0-9a-f]{2})', m.group(1)))
                clean = unstamped(raw)
                if clean != raw and len(clean) >= 8:
                    clean = clean[:2] + b'\0\0' + clean[4:]  # the header's length counted the stamp
                out.append(clean)
    return out


def run_test(build, number, name, work):
    keep = os.path.join(work, 'keep')
    traces = os.path.join(work, 'trace')
    os.makedirs(keep)
    os.makedirs(traces)
    env = dict(os.environ, NF_KEEP=keep, PATH=os.path.join(work, '..', 'bin') + ':' + os.environ['PATH'])
    run = subprocess.run(['strace', '-ff', '-qq', '-xx', '-s', '70000', '-e', 'trace=sendto,sendmsg,send',
                    '-o', os.path.join(traces, 'p'), 'ctest', '--test-dir', build, '-V', '-I',
                    '%d,%d' % (number, number), '--timeout', '300'],
                   env=env, capture_output=True, text=True, errors='replace')
    packets = sorted(hashlib.sha256(b''.join(len(p).to_bytes(4, 'big') + p for p in payloads(
        os.path.join(traces, t)))).hexdigest() for t in os.listdir(traces))
    packets = [h for h in packets if h != hashlib.sha256(b'').hexdigest()]
    files = []
    for root, _, names in os.walk(keep):
        for n in names:
            if n.endswith(('.dem', '.sav')):
                path = os.path.join(root, n)
                rel = re.sub(r'^\d+-', '', os.path.relpath(path, keep))
                with open(path, 'rb') as f:
                    files.append(rel + ' ' + hashlib.sha256(unstamped(f.read())).hexdigest())
    shutil.rmtree(work)
    count = len(packets)
    digest = hashlib.sha256('\n'.join(packets + sorted(files)).encode()).hexdigest()[:16]
    # LeakSanitizer cannot run under ptrace and fails every test at its exit:
    # the test's own verdict is the one that counts.
    result = 'passed' if re.search(r'\[  PASSED  \] 1 test', run.stdout) else 'FAILED'
    return '%s %s %s processes-sending=%d files=%d' % (name, digest, result, count, len(files))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('-j', type=int, default=4)
    parser.add_argument('-R', dest='regex', default='', help='only the tests whose names match')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    listing = subprocess.run(['ctest', '--test-dir', build, '-N', '-V'], capture_output=True, text=True).stdout
    # Each test's program appears on its command line, after env(1) and the
    # settings it is given.
    names = []
    for block in listing.split('\n\n'):
        m = re.search(r'Test command: (.*)', block)
        t = re.search(r'Test +#(\d+): (.+)', block)
        words = {os.path.basename(w.strip('"')) for w in m.group(1).split()} if m else set()
        if t and words & set(PROGRAMS) and re.search(args.regex, t.group(2)):
            names.append((int(t.group(1)), t.group(2).strip()))
    top = tempfile.mkdtemp(prefix='nf-hashes-')
    os.makedirs(os.path.join(top, 'bin'))
    rm = os.path.join(top, 'bin', 'rm')
    with open(rm, 'w') as f:
        f.write(RM_STANDIN)
    os.chmod(rm, 0o755)
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        lines = pool.map(lambda i: run_test(build, *names[i], os.path.join(top, 'w%d' % i)), range(len(names)))
        for line in lines:
            print(line, flush=True)
    shutil.rmtree(top)
    return 0


if __name__ == '__main__':
    sys.exit(main())
