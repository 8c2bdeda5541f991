#!/bin/bash
# Times the upload of a tree of 2,000 small files (1 to 16 KiB) as one directory task between two
# zelvano-node instances on 127.0.0.1 (max_mission 8), for one build and, in the same interleaved
# rounds, another one; prints each round, the medians and the ratio (other / this), and checks that
# every file arrived byte-identical.
#
# usage: scripts/bench-small-upload.sh [build directory] [other build directory] [rounds, default 5]
# Not part of the test suite.
set -euo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
OTHER=${2:-}
[ -n "$OTHER" ] && OTHER=$(realpath "$OTHER")
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-small.XXXXXX); else WORK=$(mktemp -d); fi
trap 'rm -rf "$WORK"' EXIT
PYTHONPATH=$(realpath "$(dirname "$0")/lib") nice -n 10 python3 - "$WORK" "${3:-5}" "$BUILD" $OTHER <<'EOF'
import filecmp, os, random, shutil, statistics, subprocess, sys, time
from instance_config import win, write_appconfig
WORK, ROUNDS, BUILDS = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
SOURCE = os.path.join(WORK, "small")
rng = random.Random(7)
for i in range(2000):
    path = os.path.join(SOURCE, "d%02d" % (i % 20), "f%04d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 16384)))

def make_instance(d, start_service):
    for sub in ("config", "upload", "download"):
        os.makedirs(os.path.join(d, sub))
    write_appconfig(d + "/config/appconfig.xml", "small", start_service, 0, win(d + "/download") + "\\",
                    win(d + "/upload") + "\\", win(WORK) + "\\", (5, 8, 5, 1))

def one_run(build):
    node = build + "/tools/zelvano-node/zelvano-node"
    run = os.path.join(WORK, "run")
    shutil.rmtree(run, ignore_errors=True)
    make_instance(run + "/serving", 1)
    make_instance(run + "/task", 0)
    serving = subprocess.Popen([node, run + "/serving", "--port", "0", "--udp-port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    port = None
    for line in serving.stdout:
        if line.startswith("port "):
            port = line.split()[1]
        if line.strip() == "ready":
            break
    start = time.monotonic()
    status = subprocess.call([node, run + "/task", "--tick-ms", "100", "--exit-when-idle", "--upload", "127.0.0.1",
                              port, "guest", "guest", SOURCE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    serving.terminate()
    serving.wait()
    compare = filecmp.dircmp(SOURCE, run + "/serving/upload/small")
    def same(c):
        return not (c.left_only or c.right_only or c.diff_files or c.funny_files) and all(same(s) for s in c.subdirs.values())
    identical = same(compare) and all(
        filecmp.cmp(os.path.join(r, f), os.path.join(run + "/serving/upload/small", os.path.relpath(r, SOURCE), f), False)
        for r, _, fs in os.walk(SOURCE) for f in fs)
    return seconds, status == 0 and identical

times = {b: [] for b in BUILDS}
for n in range(ROUNDS):
    for b in BUILDS:
        seconds, ok = one_run(b)
        times[b].append(seconds)
        print("round %d %s: %.2f s %s" % (n + 1, b, seconds, "identical" if ok else "NOT IDENTICAL OR FAILED"))
for b in BUILDS:
    print("%s: median %.2f s (%.2f to %.2f)" % (b, statistics.median(times[b]), min(times[b]), max(times[b])))
if len(BUILDS) == 2:
    print("ratio %s / %s: %.2f" % (BUILDS[1], BUILDS[0], statistics.median(times[BUILDS[1]]) / statistics.median(times[BUILDS[0]])))
EOF
