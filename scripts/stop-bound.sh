#!/bin/bash
# How long a stop takes while about 1,000 page requests are on their way to a peer that answers slowly.
#
# A fake serving peer on 127.0.0.1 answers each page request 0.1 s after it came for its first seconds
# (the download's request window grows to its largest), then one answer a second per connection. A
# zelvano-node downloads one large file from it; once the slow answers began, the node is stopped in
# one of three ways, each round: SIGTERM (the time until the node has ended, its documents saved),
# a pause (SIGUSR1; until the node says "paused") and a delete (SIGUSR2; until it says "deleted").
# The requests unanswered at the stop are counted, and the time until the peer saw every connection
# closed is measured too. The node's `data` limit is 5 s: the goal is an end within 6 s every time.
#
# usage: scripts/stop-bound.sh [build directory] [rounds, default 5]
# Not part of the test suite.
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-stop.XXXXXX); else WORK=$(mktemp -d); fi
trap 'rm -rf "$WORK"' EXIT
PYTHONPATH=$(realpath "$(dirname "$0")/lib") nice -n 10 python3 - "$NODE" "$WORK" "${2:-5}" <<'EOF'
import os, signal, socket, struct, subprocess, sys, threading, time
from instance_config import win, write_appconfig
NODE, WORK, ROUNDS = sys.argv[1], sys.argv[2], int(sys.argv[3])
SIZE = 1 << 30
FAST_SECONDS, STOP_AT, GOAL = 2.0, 4.0, 6.0

def text(value, units):
    data = value.encode("utf-16-le")[: units * 2]
    return data + b"\0" * (units * 2 - len(data))

def receive_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data

class SlowPeer:
    """Serves one file of SIZE bytes named big.bin in C:\\share; answers slow down FAST_SECONDS after start."""
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.asked = 0
        self.answered = 0
        self.open = 0
        self.slow_from = None
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with self.lock:
            self.open += 1
        try:
            head = receive_exact(conn, 84)
            if head is None:
                return
            kind = struct.unpack_from("<I", head, 0)[0]
            if kind == 1:
                receive_exact(conn, 604 - 84)
                entry = bytes([1, 0, 0, 0]) + struct.pack("<I", SIZE) + text("big.bin", 520)
                conn.sendall(b"\0" * 8 + struct.pack("<I", 1) + entry)
                return
            if kind != 2:
                return
            first = receive_exact(conn, 612 - 84)
            if first is None:
                return
            pending = [(time.monotonic(), struct.unpack_from("<I", first, 0)[0])]
            queue_lock = threading.Condition()
            done = [False]
            with self.lock:
                self.asked += 1

            def reader():
                while True:
                    record = receive_exact(conn, 612)
                    with queue_lock:
                        if record is None:
                            done[0] = True
                            queue_lock.notify()
                            return
                        pending.append((time.monotonic(), struct.unpack_from("<I", record, 84)[0]))
                        queue_lock.notify()
                    with self.lock:
                        self.asked += 1
            threading.Thread(target=reader, daemon=True).start()
            page = b"\x5a" * 4096
            last_slow = 0.0
            while True:
                with queue_lock:
                    while not pending and not done[0]:
                        queue_lock.wait(0.5)
                    if done[0]:
                        return
                    arrived, index = pending.pop(0)
                now = time.monotonic()
                if self.slow_from is not None and now >= self.slow_from:
                    wait = max(0.0, last_slow + 1.0 - now)
                    last_slow = now + wait
                else:
                    wait = max(0.0, arrived + 0.1 - now)
                if wait > 0:
                    time.sleep(wait)
                length = min(4096, SIZE - index * 4096)
                conn.sendall(b"\0" * 8 + struct.pack("<III", index, 0, length) + page[:length])
                with self.lock:
                    self.answered += 1
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open -= 1

def watch_output(node, said):
    for line in node.stdout:
        said.setdefault(line.strip(), time.monotonic())

def run_round(number, stop):
    d = os.path.join(WORK, "round%d-%s" % (number, stop))
    for sub in ("config", "download", "upload"):
        os.makedirs(os.path.join(d, sub))
    write_appconfig(d + "/config/appconfig.xml", "stop", 0, 0, win(d + "/download") + "\\",
                    win(d + "/upload") + "\\", win(WORK) + "\\", (5, 1, 5, 3))
    peer = SlowPeer()
    node = subprocess.Popen([NODE, d, "--tick-ms", "200", "--download", "127.0.0.1", str(peer.port), "u", "p",
                             "C:\\share\\big.bin"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    said = {}
    threading.Thread(target=watch_output, args=(node, said), daemon=True).start()
    start = time.monotonic()
    peer.slow_from = start + FAST_SECONDS
    time.sleep(STOP_AT)
    with peer.lock:
        in_flight = peer.asked - peer.answered
    stop_time = time.monotonic()
    word = {"pause": "paused", "delete": "deleted"}.get(stop)
    node.send_signal({"SIGTERM": signal.SIGTERM, "pause": signal.SIGUSR1, "delete": signal.SIGUSR2}[stop])
    if word is None:
        status = node.wait(timeout=1200)
        ended = time.monotonic() - stop_time
    else:
        while word not in said and node.poll() is None and time.monotonic() - stop_time < 1200:
            time.sleep(0.01)
        ended = said.get(word, float("inf")) - stop_time
    # The peer notices a closed connection only after the answer it is waiting to send (up to 1 s).
    while peer.open > 0 and time.monotonic() - stop_time < 60:
        time.sleep(0.01)
    closed = time.monotonic() - stop_time
    if word is not None:
        node.send_signal(signal.SIGTERM)
        status = node.wait(timeout=1200)
    peer.listener.close()
    ok = status == 0 and ended <= GOAL and closed <= GOAL
    print("round %d, %s: %d requests in flight; the node %s after %.2f s (status %d), peer's connections "
          "closed after %.2f s: %s" % (number, stop, in_flight, word or "ended", ended, status, closed,
                                       "ok" if ok else "TOO SLOW"))
    return ok

failed = False
for stop in ("SIGTERM", "pause", "delete"):
    passed = sum(1 for n in range(1, ROUNDS + 1) if run_round(n, stop))
    print("%s ended the transfer within %.0f s: %d of %d" % (stop, GOAL, passed, ROUNDS))
    failed = failed or passed != ROUNDS
sys.exit(1 if failed else 0)
EOF
