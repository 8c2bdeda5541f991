#!/bin/bash
# Kills instances at random moments while they move files, starts them again, and checks that nothing
# is lost: two zelvano-node instances on 127.0.0.1, one serving (share service on), one with the tasks.
#
#   client kills: the task instance is killed (SIGKILL) during a download of one large file, an
#                 upload of one large file and a download of a tree of 500 small files, and started
#                 again without its command, from its task document;
#   server kills: the serving instance is killed during a download and an upload that run at the same
#                 time (one connection each), and started again on the same port while the task
#                 instance goes on; and once more right after the task instance ended, when the
#                 receiver must hold the upload.
#   registry:     downloads of a tree of 1,000 files and of the large file, killed and started again
#                 until done, 10 rounds each: every finished file must be in task\downloaded.dat;
#   full disk:    (as root) the task instance's program directory is a small tmpfs that is full when a
#                 folder download starts: the save failure must be said on standard error, no file made
#                 without its record on disk, and after the space is freed and a restart no file may be
#                 missing unless that was said;
#   stale files:  a folder download whose target already holds 4 of its files at the remote size with
#                 other content, killed within 1 s of the start and started again: none of the 4 may be
#                 entered in task\downloaded.dat while it holds the other content.
#   empty files:  folder uploads of 200 empty files, the receiving instance killed 3 or 4 times during
#                 each: every file the uploader took for finished must be at the receiver;
#   silent:       100 upload announcements that send no page, and 10 more each followed by a kill of the
#                 receiving instance: none may leave a file, and an upload under each killed one's name
#                 must then arrive whole.
#
# Only kills that find the transfer under way count; the others are shown apart. After each kill the
# task document is read: a task whose file is not complete must still have its record (else it is
# lost), and a record must name a task type (else it is dead). At the end each task instance runs with
# --exit-when-idle and must end with every task done within a time limit (else a task is stuck), and
# every file must be byte-identical to its source.
#
# usage: scripts/kill-resume.sh [build directory] [client kills, default 100] [server kills, default 30]
#        [large file size in MiB, default 64]
# Not part of the test suite (it takes minutes); the suite keeps a short version in the node's tests.
set -euo pipefail

BUILD=${1:-$(dirname "$0")/../build}
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-kill.XXXXXX); else WORK=$(mktemp -d); fi
trap 'rm -rf "$WORK"' EXIT

PYTHONPATH=$(realpath "$(dirname "$0")/lib") python3 - "$NODE" "$WORK" "${2:-100}" "${3:-30}" "${4:-64}" <<'EOF'
import os, random, shutil, signal, socket, struct, subprocess, sys, time
import xml.etree.ElementTree as ET
from instance_config import win, write_appconfig

NODE, WORK = sys.argv[1], sys.argv[2]
CLIENT_KILLS, SERVER_KILLS, SIZE_MIB = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(19)
figures = {"client kills": 0, "client kills after the end": 0, "server kills": 0, "server kills at the end": 0, "lost tasks": 0, "dead records": 0, "stuck tasks": 0,
           "files checked": 0, "files differing": 0}

def make_instance(d, start_service, threads, max_mission, retry, max_retry):
    for sub in ("config", "upload", "download"):
        os.makedirs(d + "/" + sub)
    write_appconfig(d + "/config/appconfig.xml", "kill", start_service, 0, win(d + "/download") + "\\",
                    win(d + "/upload") + "\\", win(WORK + "/share") + "\\", (retry, max_mission, max_retry, threads))

class Node:
    """One zelvano-node; waits for "ready" and remembers the service port it reported."""
    def __init__(self, d, args, port=None):
        cmd = [NODE, d, "--tick-ms", "200"]
        if port is not None:
            cmd += ["--port", str(port), "--udp-port", "0"]
        self.proc = subprocess.Popen(cmd + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = None
        deadline = time.time() + 30
        for line in self.proc.stdout:
            if line.startswith("port "):
                self.port = int(line.split()[1])
            if line.strip() == "ready" or time.time() > deadline:
                break
    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=30)
    def wait(self, limit):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

def start_server(port=0):
    # The port may still be held for a moment after a kill.
    for _ in range(100):
        node = Node(SERVER, [], port)
        if node.port:
            return node
        node.proc.wait()
        time.sleep(0.1)
    sys.exit("the serving instance does not start")

def records(d):
    """(task_type, filename) of every record of the task document, or [] when it has none yet."""
    path = d + "/task/client_task.xml"
    if not os.path.exists(path):
        return []
    root = ET.parse(path).getroot()
    return [(r.get("task_type", "0"), r.get("filename", "")) for r in root.iter()
            if r.tag in ("client_task", "upload_task")]

def same(a, b):
    if not os.path.exists(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True

def check_after_kill(client, pending):
    """`pending`: {remote filename: (source, copy, folders)}. A file not yet whole needs its record,
    or the record of a directory task above it (one of `folders`) that is not expanded yet."""
    recs = records(client)
    figures["dead records"] += sum(1 for t, _ in recs if t not in ("402", "403", "201", "202"))
    files = {name.split("\\")[-1] for t, name in recs if t in ("403", "202")}
    folders = {name.split("\\")[-1] for t, name in recs if t in ("402", "201")}
    for name, (source, copy, above) in pending.items():
        if name not in files and not folders.intersection(above) and not same(source, copy):
            figures["lost tasks"] += 1

def finish(client, limit, port=None):
    node = Node(client, ["--exit-when-idle"], port)
    status = node.wait(limit)
    if status != 0:
        figures["stuck tasks"] += max(1, len(records(client)))
    return status

def compare(pairs):
    for source, copy in pairs:
        figures["files checked"] += 1
        if not same(source, copy):
            figures["files differing"] += 1
            print("differs:", copy)

def kill_cycles(name, count, threads, first_args, pending, copies, low, high):
    """`count` kills of task instances, each started again from its task document until its transfer
    is done; then the next transfer in a fresh instance, so that the kills land while data moves."""
    kills = 0
    rounds = 0
    while kills < count:
        client = "%s/%s-%d" % (WORK, name, rounds)
        make_instance(client, 0, threads, 8, 1, 1000)
        args = first_args(rounds)
        while kills < count:
            node = Node(client, args)
            args = []
            time.sleep(rng.uniform(low, high))
            node.kill()
            check_after_kill(client, pending(client, rounds))
            if not records(client):
                # The transfer had ended: this kill does not count, the next transfer begins.
                figures["client kills after the end"] += 1
                break
            kills += 1
            figures["client kills"] += 1
        finish(client, 300)
        compare(copies(client, rounds))
        shutil.rmtree(client)
        rounds += 1
    return rounds

os.makedirs(WORK + "/share/tree")
large = WORK + "/share/large.bin"
with open(large, "wb") as f:
    f.write(os.urandom(SIZE_MIB << 20))
tree = []
for i in range(500):
    d = WORK + "/share/tree/d%02d" % (i // 25)
    os.makedirs(d, exist_ok=True)
    p = "%s/f%03d.bin" % (d, i)
    with open(p, "wb") as f:
        f.write(os.urandom(rng.randint(1, 64 << 10)))
    tree.append(p)

SERVER = WORK + "/server"
make_instance(SERVER, 1, 10, 8, 1, 1000)
server = start_server()
port = server.port
target = ["127.0.0.1", str(port), "u", "p"]
share_kills = [CLIENT_KILLS - 2 * (CLIENT_KILLS // 3), CLIENT_KILLS // 3, CLIENT_KILLS // 3]
started = time.time()
os.makedirs(WORK + "/up")

def upload_source(label):
    """A name of its own for each upload of the large file, so that the receiver holds none of it."""
    path = "%s/up/large-%s.bin" % (WORK, label)
    os.link(large, path)
    return path

uploads = []  # (source, received), compared once the receiver shut down

# 1. Client kills during downloads of one large file.
figures["download rounds"] = kill_cycles("c-download", share_kills[0], 10, lambda r: ["--download"] + target + [win(large)],
            lambda c, r: {"large.bin": (large, c + "/download/share/large.bin", ())},
            lambda c, r: [(large, c + "/download/share/large.bin")], 0.05, 0.6)

# 2. Client kills during uploads of one large file.
share_kills_rounds = 0
def upload_args(r):
    source = upload_source("c%d" % r)
    uploads.append((source, SERVER + "/upload/" + os.path.basename(source)))
    return ["--upload"] + target + [source]
share_kills_rounds = figures["upload rounds"] = kill_cycles("c-upload", share_kills[1], 10, upload_args,
            lambda c, r: {"large-c%d.bin" % r: uploads[r] + ((),)},
            lambda c, r: [], 0.05, 0.6)

# 3. Client kills during downloads of a tree of 500 files.
def tree_copies(c):
    return [(p, c + "/download/share/tree/" + p[len(WORK + "/share/tree/"):]) for p in tree]
figures["tree rounds"] = kill_cycles("c-tree", share_kills[2], 1, lambda r: ["--download"] + target + [win(WORK + "/share/tree")],
            lambda c, r: {p.rsplit("/", 1)[1]: (p, cp, ("tree", p.split("/")[-2])) for p, cp in tree_copies(c)},
            lambda c, r: tree_copies(c), 0.1, 1.5)

# 4. Server kills during a download and an upload at the same time; the task instance goes on.
rounds = 0
while figures["server kills"] < SERVER_KILLS:
    client = "%s/c-server-%d" % (WORK, rounds)
    make_instance(client, 0, 1, 8, 1, 1000)
    copy = client + "/download/share/large.bin"
    source = upload_source("s%d" % rounds)
    uploads.append((source, SERVER + "/upload/" + os.path.basename(source)))
    node = Node(client, ["--download"] + target + [win(large), "--upload"] + target + [source, "--exit-when-idle"])
    while figures["server kills"] < SERVER_KILLS:
        time.sleep(rng.uniform(0.05, 0.3))
        if node.proc.poll() is not None:
            break
        server.kill()
        figures["server kills"] += 1
        check_after_kill(client, {"large.bin": (large, copy, ()),
                                  os.path.basename(source): (source, uploads[-1][1], ())})
        server = start_server(port)
    if node.wait(300) != 0:
        figures["stuck tasks"] += max(1, len(records(client)))
    # The uploader says finished only once the receiver has every byte: a kill right after it ends
    # must leave the upload whole.
    server.kill()
    figures["server kills at the end"] += 1
    server = start_server(port)
    compare([(large, copy), uploads[-1]])
    shutil.rmtree(client)
    os.remove(uploads[-1][1])
    rounds += 1
figures["server rounds"] = rounds

def downloaded_entries(d):
    """(server_ip, source path, local path) of every entry of task/downloaded.dat."""
    path = d + "/task/downloaded.dat"
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    def number(form):
        nonlocal at
        value = struct.unpack_from(form, data, at)[0]
        at += struct.calcsize(form)
        return value
    def text():
        nonlocal at
        units = max(number("<i"), 0)
        at += 2 * units
        return data[at - 2 * units:at].decode("utf-16-le")
    entries = []
    for _ in range(number("<i")):
        server, _name, _size, local, source, _comment = text(), text(), number("<I"), text(), text(), text()
        at += 16
        entries.append((server, source, local))
    return entries

def make_tree(name, count, per_folder, largest):
    sources = []
    for i in range(count):
        d = "%s/share/%s/d%02d" % (WORK, name, i // per_folder)
        os.makedirs(d, exist_ok=True)
        p = "%s/f%04d.bin" % (d, i)
        with open(p, "wb") as f:
            f.write(os.urandom(rng.randint(1, largest)))
        sources.append(p)
    return sources

def copy_of(client_download, source):
    return client_download + "/share/" + source[len(WORK + "/share/"):]

# 5. Every finished file is in downloaded.dat after kills of a download of a tree and of one file.
tree1k = make_tree("tree1k", 1000, 25, 16 << 10)
for name in ("registry kills", "finished files missing from downloaded.dat", "files entered twice in downloaded.dat"):
    figures[name] = 0
for kind, remote, sources, low, high in (("tree", WORK + "/share/tree1k", tree1k, 0.5, 2.5),
                                         ("file", large, [large], 0.1, 1.5)):
    for r in range(10):
        client = "%s/c-registry-%s-%d" % (WORK, kind, r)
        make_instance(client, 0, 10, 8, 1, 1000)
        args = ["--download"] + target + [win(remote)]
        for _ in range(rng.randint(1, 3)):
            node = Node(client, args)
            args = []
            time.sleep(rng.uniform(low, high))
            node.kill()
            figures["registry kills"] += 1
        finish(client, 300)
        copies = [(p, copy_of(client + "/download", p)) for p in sources]
        compare(copies)
        entries = [(server, source) for server, source, _ in downloaded_entries(client)]
        for p, _ in copies:
            found = entries.count(("127.0.0.1", win(p)))
            figures["finished files missing from downloaded.dat"] += found == 0
            figures["files entered twice in downloaded.dat"] += found > 1
        shutil.rmtree(client)

# 6. The program directory's disk is full while a folder download starts.
for name in ("full disk rounds", "save failures said", "files made without their record", "files missing unsaid"):
    figures[name] = 0
for r in range(3):
    client = "%s/c-full-%d" % (WORK, r)
    download = client + "-download"
    os.makedirs(client)
    os.makedirs(download)
    if subprocess.call(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", client], stderr=subprocess.DEVNULL) != 0:
        print("full disk rounds need root (a tmpfs is mounted)")
        break
    try:
        for sub in ("config", "upload", "task", "log"):
            os.makedirs(client + "/" + sub)
        write_appconfig(client + "/config/appconfig.xml", "kill", 0, 0, win(download) + "\\",
                        win(client + "/upload") + "\\", win(WORK + "/share") + "\\", (1, 8, 1000, 10))
        try:
            with open(client + "/filler", "wb") as f:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
        except OSError:
            pass
        figures["full disk rounds"] += 1
        errors = WORK + "/full-%d.err" % r
        with open(errors, "w") as err:
            proc = subprocess.Popen([NODE, client, "--tick-ms", "200", "--download"] + target + [win(WORK + "/share/tree1k")],
                                    stdout=subprocess.DEVNULL, stderr=err)
        said = False
        deadline = time.time() + 10
        while not said and time.time() < deadline:
            time.sleep(0.1)
            with open(errors, encoding="utf-8", errors="replace") as err:
                said = any("client_task.xml" in line and "失败" in line for line in err)
        proc.kill()
        proc.wait()
        figures["save failures said"] += said
        names = {name.split("\\")[-1] for _, name in records(client)}
        for p in tree1k:
            if os.path.exists(copy_of(download, p)) and os.path.basename(p) not in names:
                figures["files made without their record"] += 1
        os.remove(client + "/filler")
        Node(client, ["--exit-when-idle"]).wait(300)
        if not said:
            figures["files missing unsaid"] += sum(1 for p in tree1k if not same(p, copy_of(download, p)))
    finally:
        subprocess.call(["umount", client])
    shutil.rmtree(client)
    shutil.rmtree(download)

# 7. A folder download onto 4 files of the user's of the remote size (late in its listing), killed within
#    0.3 s of the start, while the folder's own record is on disk.
stale = make_tree("stale", 2000, 2000, 4 << 10)
figures["stale rounds killed with the folder's record"] = 0
figures["stale files registered"] = 0
for r in range(6):
    client = "%s/c-stale-%d" % (WORK, r)
    make_instance(client, 0, 10, 8, 1, 1000)
    held = rng.sample(stale[1000:], 4)
    for p in held:
        os.makedirs(os.path.dirname(copy_of(client + "/download", p)), exist_ok=True)
        with open(copy_of(client + "/download", p), "wb") as f:
            f.write(os.urandom(os.path.getsize(p)))
    node = Node(client, ["--download"] + target + [win(WORK + "/share/stale")])
    time.sleep(rng.uniform(0, 0.3))
    node.kill()
    figures["stale rounds killed with the folder's record"] += any(t == "402" for t, _ in records(client))
    # Its exit status is not looked at: the user's files may stay as failed tasks.
    Node(client, ["--exit-when-idle"]).wait(300)
    entries = {(server, source) for server, source, _ in downloaded_entries(client)}
    for p in held:
        if ("127.0.0.1", win(p)) in entries and not same(p, copy_of(client + "/download", p)):
            figures["stale files registered"] += 1
    shutil.rmtree(client)

# 8. Folder uploads of empty files while the receiving instance is killed: an upload said finished is
#    held by the receiver.
def empty_file_rounds(rounds, count):
    global server
    for name in ("empty-file rounds", "receiver kills during empty-file uploads",
                 "empty-file uploads finished while the receiver lacks the file"):
        figures[name] = 0
    for r in range(rounds):
        folder = "%s/up/empty-%d" % (WORK, r)
        os.makedirs(folder)
        names = ["e%03d.bin" % i for i in range(count)]
        for name in names:
            open(folder + "/" + name, "wb").close()
        client = "%s/c-empty-%d" % (WORK, r)
        make_instance(client, 0, 1, 8, 1, 1000)
        node = Node(client, ["--upload"] + target + [folder, "--exit-when-idle"])
        for _ in range(rng.randint(3, 4)):
            time.sleep(rng.uniform(0.05, 0.4))
            server.kill()
            figures["receiver kills during empty-file uploads"] += 1
            server = start_server(port)
        if node.wait(300) != 0:
            figures["stuck tasks"] += max(1, len(records(client)))
        # A file without its record, or a folder record above it, was taken for finished.
        recs = records(client)
        if not any(t == "201" for t, _ in recs):
            pending = {name.split("\\")[-1] for _, name in recs}
            received = SERVER + "/upload/" + os.path.basename(folder) + "/"
            figures["empty-file uploads finished while the receiver lacks the file"] += sum(
                1 for name in names if name not in pending and not os.path.exists(received + name))
        figures["empty-file rounds"] += 1
        shutil.rmtree(client)

def announce(name, size):
    """An upload announcement of `name` from 127.0.0.1 that sends no page, once the receiver asked for
    one; None when it did not."""
    text = lambda value, units: value.encode("utf-16-le").ljust(2 * units, b"\0")
    request = struct.pack("<I", 4) + text("", 20) + text("", 20) + struct.pack("<I", 0) + text(name, 260)
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(request + struct.pack("<III", size, 0, 0))
    asked = b""
    try:
        while len(asked) < 612:
            part = sock.recv(612 - len(asked))
            if not part:
                break
            asked += part
    except OSError:
        pass
    if len(asked) < 612:
        sock.close()
        return None
    return sock

# 9. Announcements that send nothing leave nothing, also when the receiver is killed after one; an
#    upload under that name then arrives whole.
def silent_rounds(count, kills):
    global server
    for name in ("silent announcements", "receiver kills after an announcement", "empty files left by silent announcements",
                 "uploads not finished after a killed receiver"):
        figures[name] = 0
    held = [announce("silent-%d.bin" % i, 100 << 20) for i in range(count)]
    figures["silent announcements"] += sum(1 for sock in held if sock)
    for sock in held:
        if sock:
            sock.close()
    for r in range(kills):
        name = "silent-k%d.bin" % r
        sock = announce(name, 10000)
        if sock is None:
            continue
        server.kill()
        sock.close()
        figures["receiver kills after an announcement"] += 1
        figures["empty files left by silent announcements"] += os.path.exists(SERVER + "/upload/" + name)
        server = start_server(port)
        source = WORK + "/up/" + name
        with open(source, "wb") as f:
            f.write(os.urandom(10000))
        client = "%s/c-silent-%d" % (WORK, r)
        make_instance(client, 0, 1, 8, 1, 1000)
        status = Node(client, ["--upload"] + target + [source, "--exit-when-idle"]).wait(120)
        if status != 0 or not same(source, SERVER + "/upload/" + name):
            figures["uploads not finished after a killed receiver"] += 1
        shutil.rmtree(client)
    for i in range(count):
        figures["empty files left by silent announcements"] += os.path.exists(SERVER + "/upload/silent-%d.bin" % i)

empty_file_rounds(12, 200)
silent_rounds(100, 10)

# The receiver holds each upload of the client kills whole once it shut down, at the latest.
server.stop()
compare(uploads[:share_kills_rounds])

print("large file %d MiB, tree of %d files, %.0f s" % (SIZE_MIB, len(tree), time.time() - started))
for name, value in figures.items():
    print("%-42s %d" % (name, value))
bad = figures["lost tasks"] + figures["dead records"] + figures["stuck tasks"] + figures["files differing"]
bad += figures["finished files missing from downloaded.dat"] + figures["files made without their record"]
bad += figures["files missing unsaid"] + figures["stale files registered"]
bad += figures["full disk rounds"] - figures["save failures said"]
bad += figures["empty-file uploads finished while the receiver lacks the file"]
bad += figures["empty files left by silent announcements"] + figures["uploads not finished after a killed receiver"]
sys.exit(1 if bad else 0)
EOF
