#!/bin/bash
# Counts the failure lines ("从远程连接 … 接收数据失败") that a serving instance writes while another
# downloads from it: one small file, then a tree of 30 small files in three folders, each in a fresh
# downloading instance (zelvano-node) from one zelvano-serve on 127.0.0.1. A download that worked
# should leave none; every run prints the count of each. The options are the program's defaults (one
# task at a time, two connections for a file that is not small).
#
# usage: scripts/serving-failures.sh [build directory] [runs, default 3]
set -euo pipefail

BUILD=${1:-$(dirname "$0")/../build}
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
SERVE=$(realpath "$BUILD/tools/zelvano-serve/zelvano-serve")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

PYTHONPATH=$(realpath "$(dirname "$0")/lib") python3 - "$NODE" "$SERVE" "$WORK" "${2:-3}" <<'EOF'
import glob, os, signal, subprocess, sys, time
from instance_config import win, write_appconfig

NODE, SERVE, WORK, RUNS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
FAILED = "接收数据失败".encode("utf-16-le")

def make_instance(d, start_service):
    for sub in ("config", "upload", "download", "log"):
        os.makedirs(d + "/" + sub)
    write_appconfig(d + "/config/appconfig.xml", "failures", start_service, 0, win(d + "/download") + "\\",
                    win(d + "/upload") + "\\", win(WORK + "/share") + "\\", (5, 1, 10, 2))

def failures(d):
    return sum(open(path, "rb").read().count(FAILED) for path in glob.glob(d + "/log/*"))

os.makedirs(WORK + "/share/one")
with open(WORK + "/share/one/single.txt", "wb") as f:
    f.write(os.urandom(7000))
for folder in range(3):
    os.makedirs("%s/share/tree/d%d" % (WORK, folder))
    for i in range(10):
        with open("%s/share/tree/d%d/f%d.txt" % (WORK, folder, i), "wb") as f:
            f.write(os.urandom(1000 + 500 * i))

for run in range(RUNS):
    for name, remote in (("one file", "one/single.txt"), ("30-file tree", "tree")):
        server = "%s/server-%d-%s" % (WORK, run, remote.split("/")[0])
        make_instance(server, 1)
        serve = subprocess.Popen([SERVE, server, "--port", "0", "--udp-port", "0"], stdout=subprocess.PIPE,
                                 text=True)
        port = None
        for line in serve.stdout:
            if line.startswith("port "):
                port = line.split()[1]
            if line.strip() == "ready":
                break
        client = "%s/client-%d-%s" % (WORK, run, remote.split("/")[0])
        make_instance(client, 0)
        status = subprocess.run([NODE, client, "--exit-when-idle", "--download", "127.0.0.1", port, "u", "p",
                                 win(WORK + "/share/" + remote)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120).returncode
        # Longer than a connection opened ahead may wait to be taken, so that an unused one has ended.
        time.sleep(2)
        serve.send_signal(signal.SIGTERM)
        serve.wait(timeout=30)
        print("run %d, %s: exit %d, failure lines on the serving side: %d" % (run + 1, name, status,
                                                                            failures(server)))
EOF
