#!/bin/bash
# Uploads whose receiver is frozen (SIGSTOP) and then killed while the last MiB of the file are on
# their way, and uploads onto a file of that name that the receiver holds already.
#
# Each round: a serving zelvano-node receives a 32 MiB upload from another zelvano-node (--upload,
# --exit-when-idle) over 127.0.0.1. When the receiver's file reaches a random point of the last 5 MiB,
# the receiver is stopped, held for 0.5 to 6 s, killed, and started again on the same port after 2 s.
# Counted: uploaders that ended as finished (status 0) while the receiver's file was not the source
# (the fault), and uploads that finished byte-identical after the restart. With DELAY_MS, the receiver
# and the uploader run in two network namespaces joined by the build's bench-delay-relay (DELAY_MS / 2
# each way, a DELAY_MS round trip) at 1 Gbit/s.
# Then, once each, an upload onto a smaller, a same-size and a larger file of that name: it must not
# finish and the file must stay as it was.
#
# usage: scripts/frozen-receiver.sh [build directory] [rounds, default 30] [DELAY_MS, default 0]
# Not part of the test suite.
set -euo pipefail
BUILD=$(realpath "${1:-$(dirname "$0")/../build}")
ROUNDS=${2:-30}
DELAY=${3:-0}
NODE="$BUILD/tools/zelvano-node/zelvano-node"
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-frozen.XXXXXX); else WORK=$(mktemp -d); fi
trap 'rm -rf "$WORK"' EXIT
LIB=$(realpath "$(dirname "$0")/lib")
# shellcheck source=lib/delay-link.sh
source "$LIB/delay-link.sh"
run() {
  PYTHONPATH="$LIB" nice -n 10 python3 - "$NODE" "$WORK" "$ROUNDS" <<'EOF'
import os, random, signal, subprocess, sys, time
from instance_config import win, write_appconfig
NODE, WORK, ROUNDS = sys.argv[1], sys.argv[2], int(sys.argv[3])
# The two sides of the link, when there is one; else both on 127.0.0.1.
SERVER_ADDR = os.environ.get("SERVER_ADDR", "127.0.0.1")
ON_SERVER = ["ip", "netns", "exec", os.environ["NS_SERVER"]] if os.environ.get("NS_SERVER") else []
ON_CLIENT = ["ip", "netns", "exec", os.environ["NS_CLIENT"]] if os.environ.get("NS_CLIENT") else []
SIZE = 32 << 20
rng = random.Random(23)
SOURCE = os.path.join(WORK, "source.bin")
with open(SOURCE, "wb") as f:
    f.write(rng.randbytes(SIZE))
with open(SOURCE, "rb") as f:
    SOURCE_BYTES = f.read()

def make_instance(d, start_service):
    for sub in ("config", "upload", "download"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    # retry 1 s, max_mission 3, max_retry 100, thread_count 5
    write_appconfig(d + "/config/appconfig.xml", "frozen", start_service, 0, win(d + "/download") + "\\",
                    win(d + "/upload") + "\\", win(WORK) + "\\", (1, 3, 100, 5))

def start_receiver(d, port):
    node = subprocess.Popen(ON_SERVER + [NODE, d, "--address", SERVER_ADDR, "--port", str(port), "--udp-port", "0",
                                         "--tick-ms", "200"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    reported = None
    for line in node.stdout:
        if line.startswith("port "):
            reported = int(line.split()[1])
        if line.strip() == "ready":
            break
    return node, reported

def start_uploader(d, port, source):
    return subprocess.Popen(ON_CLIENT + [NODE, d, "--tick-ms", "200", "--exit-when-idle", "--upload", SERVER_ADDR,
                                         str(port), "guest", "guest", source],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""

def one_round(n):
    d = os.path.join(WORK, "r%d" % n)
    make_instance(d + "/recv", 1)
    make_instance(d + "/send", 0)
    receiver, port = start_receiver(d + "/recv", 0)
    target = d + "/recv/upload/source.bin"
    uploader = start_uploader(d + "/send", port, SOURCE)
    freeze_at = SIZE - rng.randint(1, 5 << 20)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and uploader.poll() is None:
        if os.path.exists(target) and os.path.getsize(target) >= freeze_at:
            break
        time.sleep(0.002)
    frozen_at = os.path.getsize(target) if os.path.exists(target) else 0
    receiver.send_signal(signal.SIGSTOP)
    time.sleep(rng.uniform(0.5, 6.0))
    receiver.kill()
    receiver.wait()
    held = file_bytes(target)
    early = uploader.poll()
    time.sleep(2)
    if early is None:
        early = uploader.poll()
    # Finished while the receiver lacked bytes: the fault this run looks for.
    wrong_finish = early == 0 and held != SOURCE_BYTES
    receiver, _ = start_receiver(d + "/recv", port)
    try:
        status = uploader.wait(timeout=180)
    except subprocess.TimeoutExpired:
        uploader.kill()
        status = -1
    time.sleep(0.5)
    receiver.send_signal(signal.SIGTERM)
    receiver.wait()
    identical = file_bytes(target) == SOURCE_BYTES
    print("round %d: frozen at %d of %d bytes, receiver held %d at the kill; uploader %s before the restart; "
          "status %d after it, %s" % (n, frozen_at, SIZE, len(held),
                                      "ended %d" % early if early is not None else "still running", status,
                                      "identical" if identical else "NOT IDENTICAL"), flush=True)
    return wrong_finish, status == 0 and identical

def over_existing(kind, held_size):
    d = os.path.join(WORK, "dup-" + kind)
    make_instance(d + "/recv", 1)
    make_instance(d + "/send", 0)
    source = os.path.join(WORK, "dup.bin")
    with open(source, "wb") as f:
        f.write(SOURCE_BYTES[:300000])
    old = bytes([0x5A]) * held_size
    with open(d + "/recv/upload/dup.bin", "wb") as f:
        f.write(old)
    receiver, port = start_receiver(d + "/recv", 0)
    uploader = start_uploader(d + "/send", port, source)
    try:
        status = uploader.wait(timeout=120)
    except subprocess.TimeoutExpired:
        uploader.kill()
        status = -1
    receiver.send_signal(signal.SIGTERM)
    receiver.wait()
    unchanged = file_bytes(d + "/recv/upload/dup.bin") == old
    print("over a %s file (%d bytes): uploader status %d, old file %s" % (kind, held_size, status,
                                                                        "unchanged" if unchanged else "CHANGED"))
    return status == 0, unchanged

wrong, good = 0, 0
for n in range(1, ROUNDS + 1):
    w, g = one_round(n)
    wrong += w
    good += g
print("reported finished while the receiver lacked bytes: %d of %d" % (wrong, ROUNDS))
print("finished byte-identical after the receiver's restart: %d of %d" % (good, ROUNDS))
finished, kept = 0, 0
for kind, held_size in (("smaller", 5004), ("same-size", 300000), ("larger", 600000)):
    f, k = over_existing(kind, held_size)
    finished += f
    kept += k
print("uploads over an existing file reported finished: %d of 3; old file unchanged: %d of 3" % (finished, kept))
sys.exit(0 if wrong == 0 and good == ROUNDS and finished == 0 and kept == 3 else 1)
EOF
}
if [ "$DELAY" != 0 ]; then
  tag=$$
  export NS_SERVER=zfrozen-s$tag NS_CLIENT=zfrozen-c$tag SERVER_ADDR=10.252.0.2
  RELAY_PID=""
  trap 'kill $RELAY_PID 2> /dev/null; ip netns del "$NS_SERVER" 2> /dev/null; ip netns del "$NS_CLIENT" 2> /dev/null; rm -rf "$WORK"' EXIT
  delay_link_up "$BUILD" "$WORK" "$NS_SERVER" "$NS_CLIENT" "$SERVER_ADDR" 10.252.0.1 "$DELAY" 1gbit zf$tag
fi
run
