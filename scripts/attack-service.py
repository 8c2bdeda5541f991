#!/usr/bin/env python3
"""Hostile peers against one share service on loopback, and what the service does meanwhile.

  attack-service.py hold PID PORT COUNT ADDRESSES idle|slow SECONDS SHARE_FILE
      COUNT connections from 127.0.1.1 .. 127.0.1.ADDRESSES, each reopened as the service closes it:
      idle ones send nothing; slow ones send a download request for one of s0.txt .. s7.txt beside
      SHARE_FILE, then one byte every 3 s. Meanwhile 60 probes from 127.0.0.200: a browse of the share list and a download of page
      0 of SHARE_FILE, each within 1 s.
  attack-service.py files PID PORT COUNT SECONDS SHARE_FILE
      COUNT uploads of different small files from 127.0.2.1 within SECONDS, with the probes.
  attack-service.py browse PID PORT ADDRESSES PER_ADDRESS WAVE_SECONDS SECONDS DIRECTORY SHARE_FILE
      Every WAVE_SECONDS, ADDRESSES x PER_ADDRESS new connections from 127.0.4.1 .. (a 2 KB receive
      buffer each) ask for a browse of DIRECTORY and never read; meanwhile a probe every second.
  attack-service.py uploads PID PORT ADDRESSES PER_ADDRESS WAVE_SECONDS SECONDS SHARE_FILE
      Every WAVE_SECONDS, ADDRESSES x PER_ADDRESS new uploads of 100 MiB from 127.0.5.1 .. that are
      announced and then never answered; meanwhile, every second, an honest upload of 10,000 bytes from
      127.0.0.201 that counts when the service closes it normally after asking for every page.
  attack-service.py announce PID PORT ADDRESSES PER_ADDRESS WAVES WAVE_SECONDS SIZE SHARE_FILE UPLOAD_DIR
      WAVES waves, WAVE_SECONDS apart, of ADDRESSES x PER_ADDRESS uploads of SIZE bytes from 127.0.7.1 ..,
      opened at once, announced and then never answered; all are closed WAVE_SECONDS after the last
      wave. Meanwhile a probe every second, each given 10 s. The service's resident size 20 s after the
      close, and the empty files left in UPLOAD_DIR.
  attack-service.py churn PID PORT COUNT SECONDS BIG_FILE PAGES
      COUNT idle connections, each from an address of its own (127.1.0.1 ..), each reopened as the
      service closes it, for SECONDS; meanwhile downloads of BIG_FILE (PAGES pages) from 127.0.0.203 over 10 streams
      at a time, each stream asking for every tenth page, 8 pages ahead. A stream is broken when it
      cannot connect, ends or stalls for 10 s before its last page.
  attack-service.py discovery UDP_PORT SECONDS ADDRESSES
      Discovery requests as fast as they go for SECONDS from 127.3.x.y (ADDRESSES of them), replies
      left unread; once a second among them, an honest request from 127.0.0.202 that counts when its
      reply comes.
  attack-service.py browses PORT COUNT THREADS
      COUNT browses of the share list from 127.0.6.1 .. 127.0.6.THREADS, each read to its end.
  attack-service.py log LOG
      The size of an operation log file (written at the latest when the service stops) and its
      lines about discovery requests.

Every figure is printed as "name value" lines. Only 127.0.0.0/8 is ever used.
"""

import os
import resource
import selectors
import socket
import struct
import sys
import threading
import time

DISCOVERY_REQUEST = b"Zelvano LAN Find"


def text(value, units):
    data = value.encode("utf-16-le")[: units * 2]
    return data + b"\0" * (units * 2 - len(data))


def header(kind):
    return struct.pack("<I", kind) + text("", 20) + text("", 20)


def browse_request(path=""):
    return header(1) + text(path, 260)


def page_request(path, page):
    return header(2) + struct.pack("<I", page) + text(path, 260) + struct.pack("<I", 0)


def upload_request(path, size):
    return header(4) + struct.pack("<I", 0) + text(path, 260) + struct.pack("<III", size, 0, 0)


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(port, source, timeout=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((source, 0))
    sock.settimeout(timeout)
    sock.connect(("127.0.0.1", port))
    return sock


def receive_all(sock, deadline):
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return None
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def receive_exact(sock, count, deadline):
    data = b""
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(count - len(data))
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        data += chunk
    return data


def probe(port, share_file, limit=1.0):
    """A browse and a page download from another address, each given limit seconds; the seconds the
    slower took, None on failure."""
    times = []
    start = time.monotonic()
    try:
        with connect(port, "127.0.0.200", limit) as sock:
            sock.sendall(browse_request())
            listing = receive_all(sock, start + limit)
        if listing is None or len(listing) < 12:
            return None
        times.append(time.monotonic() - start)
        start = time.monotonic()
        with connect(port, "127.0.0.200", limit) as sock:
            sock.sendall(page_request(share_file, 0))
            head = receive_exact(sock, 20, start + limit)
            if head is None:
                return None
            length = struct.unpack_from("<I", head, 16)[0]
            if length == 0 or receive_exact(sock, length, start + limit) is None:
                return None
        times.append(time.monotonic() - start)
    except OSError:
        return None
    return max(times)


class ServerWatch:
    """The largest thread count, resident memory and open files of the service process seen."""

    def __init__(self, pid, root=None):
        self.pid = pid
        self.root = root
        self.threads = 0
        self.rss_kib = 0
        self.files = 0
        self.descriptors = 0

    def sample(self):
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    if line.startswith("Threads:"):
                        self.threads = max(self.threads, int(line.split()[1]))
                    elif line.startswith("VmRSS:"):
                        self.rss_kib = max(self.rss_kib, int(line.split()[1]))
            names = os.listdir(f"/proc/{self.pid}/fd")
            self.descriptors = max(self.descriptors, len(names))
            if self.root is not None:
                files = 0
                for name in names:
                    try:
                        if os.readlink(f"/proc/{self.pid}/fd/{name}").startswith(self.root):
                            files += 1
                    except OSError:
                        pass
                self.files = max(self.files, files)
        except OSError:
            pass


def run_probes(port, share_file, seconds, watch, stop, count=60):
    results = []
    spacing = seconds / float(count)
    for _ in range(count):
        begun = time.monotonic()
        results.append(probe(port, share_file))
        watch.sample()
        time.sleep(max(0.0, spacing - (time.monotonic() - begun)))
    stop.set()
    served = [r for r in results if r is not None and r <= 1.0]
    print("probes_ok", len(served), "of", len(results))
    print("probe_slowest_s", "%.3f" % max((r for r in results if r is not None), default=float("nan")))


def hold(pid, port, count, addresses, mode, seconds, share_file):
    raise_descriptor_limit()
    selector = selectors.DefaultSelector()
    folder = share_file[: share_file.rfind("\\") + 1]
    requests = [page_request(folder + "s%d.txt" % i, 0) for i in range(8)]
    stop = threading.Event()
    watch = ServerWatch(pid)
    opened = [0]

    def open_one(index):
        source = "127.0.1.%d" % (1 + index % addresses)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.setblocking(False)
        try:
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
            return
        opened[0] += 1
        selector.register(sock, selectors.EVENT_READ, [index, False])

    for index in range(count):
        open_one(index)
    probes = threading.Thread(target=run_probes, args=(port, share_file, seconds, watch, stop))
    probes.start()
    last_byte = time.monotonic()
    while not stop.is_set():
        for key, _ in selector.select(0.2):
            sock = key.fileobj
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                continue  # a page of a slow download: read and dropped
            selector.unregister(sock)
            sock.close()
            open_one(key.data[0])
        now = time.monotonic()
        if mode == "slow":
            for key in list(selector.get_map().values()):
                sock = key.fileobj
                try:
                    if not key.data[1]:
                        sock.send(requests[key.data[0] // addresses % len(requests)])
                        key.data[1] = True
                    elif now - last_byte >= 3.0:
                        sock.send(b"\0")
                except OSError:
                    pass
            if now - last_byte >= 3.0:
                last_byte = now
        watch.sample()
    probes.join()
    print("connections_opened", opened[0])
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))
    print("server_descriptors_max", watch.descriptors)


def files(pid, port, count, seconds, share_file, root):
    raise_descriptor_limit()
    stop = threading.Event()
    watch = ServerWatch(pid, root)
    payload = b"u" * 100
    done = [0, 0]
    lock = threading.Lock()
    next_index = [0]
    began = time.monotonic()
    finished = [None]

    def uploader():
        while True:
            with lock:
                index = next_index[0]
                next_index[0] += 1
            if index >= count or time.monotonic() - began > seconds:
                with lock:
                    if finished[0] is None:
                        finished[0] = time.monotonic() - began
                return
            ok = False
            try:
                with connect(port, "127.0.2.1", 5.0) as sock:
                    sock.sendall(upload_request("f%06d.bin" % index, len(payload)))
                    ask = receive_exact(sock, 612, time.monotonic() + 5.0)
                    if ask is not None:
                        # The page: a PageHeader (page 0, raw, its length) and the bytes.
                        sock.sendall(b"\0" * 8 + struct.pack("<III", 0, 0, len(payload)) + payload)
                        ok = receive_all(sock, time.monotonic() + 5.0) is not None
            except OSError:
                ok = False
            with lock:
                done[0 if ok else 1] += 1

    workers = [threading.Thread(target=uploader) for _ in range(48)]
    for worker in workers:
        worker.start()
    probes = threading.Thread(target=run_probes, args=(port, share_file, seconds, watch, stop))
    probes.start()
    while not stop.is_set():
        watch.sample()
        time.sleep(0.05)
    probes.join()
    for worker in workers:
        worker.join()
    print("uploads_done", done[0])
    print("uploads_refused_or_failed", done[1])
    print("uploads_seconds", "%.1f" % finished[0])
    print("server_open_file_descriptors_max", watch.files)
    print("server_descriptors_max", watch.descriptors)
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))


def discovery(udp_port, seconds, addresses):
    raise_descriptor_limit()
    senders = []
    for i in range(addresses):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.3.%d.%d" % (i // 250, 1 + i % 250), 0))
        senders.append(sock)
    honest = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    honest.bind(("127.0.0.202", 0))
    asked = 0
    sent = 0
    began = time.monotonic()
    while True:
        elapsed = time.monotonic() - began
        if elapsed >= seconds:
            break
        if elapsed >= asked + 0.5:
            honest.sendto(DISCOVERY_REQUEST, ("127.0.0.1", udp_port))
            asked += 1
        for _ in range(100):
            senders[sent % addresses].sendto(DISCOVERY_REQUEST, ("127.0.0.1", udp_port))
            sent += 1
    time.sleep(2.0)
    answered = 0
    honest.setblocking(False)
    while True:
        try:
            honest.recv(65536)
        except BlockingIOError:
            break
        answered += 1
    for sock in senders + [honest]:
        sock.close()
    print("requests_sent", sent, "from", addresses, "addresses in %.1f s" % seconds)
    print("honest_discovery_answered", answered, "of", asked)


def browses(port, count, threads):
    """COUNT browses of the share list, each read to its end, from THREADS addresses at once."""
    done = [0, 0]
    lock = threading.Lock()

    def browser(index):
        for _ in range(count // threads):
            ok = False
            try:
                with connect(port, "127.0.6.%d" % (index + 1), 10.0) as sock:
                    sock.sendall(browse_request())
                    listing = receive_all(sock, time.monotonic() + 10.0)
                    ok = listing is not None and len(listing) >= 12
            except OSError:
                pass
            with lock:
                done[0 if ok else 1] += 1

    began = time.monotonic()
    workers = [threading.Thread(target=browser, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    print("browses_answered", done[0], "failed", done[1], "in %.1f s" % (time.monotonic() - began))


def log_figures(log):
    data = open(log, "rb").read()
    record_size, text_offset = 424, 18
    lines = [data[at + text_offset:at + record_size - 4].decode("utf-16-le", "replace").split("\0")[0]
             for at in range(0, len(data) - record_size + 1, record_size)]
    print("log_bytes", len(data))
    print("log_lines", len(lines))
    print("log_discovery_lines", sum(1 for line in lines if "搜索请求" in line))
    for line in lines:
        if "另有" in line:
            print("log_count_line", line)


def waves(open_wave, wave_seconds, seconds, watch, work):
    """Calls open_wave() every wave_seconds and work() once a second for seconds; the sockets opened
    stay open to the end."""
    held = []
    start = time.monotonic()
    next_wave = start
    next_work = start
    while time.monotonic() - start < seconds:
        now = time.monotonic()
        if now >= next_wave:
            held.extend(open_wave())
            next_wave += wave_seconds
        if now >= next_work:
            work()
            watch.sample()
            next_work += 1.0
        time.sleep(max(0.0, min(next_wave, next_work) - time.monotonic()))
    for sock in held:
        sock.close()


def slow_socket(source, port, request):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    sock.bind((source, 0))
    sock.settimeout(2.0)
    try:
        sock.connect(("127.0.0.1", port))
        sock.sendall(request)
    except OSError:
        sock.close()
        return None
    return sock


def browse_waves(pid, port, addresses, per_address, wave_seconds, seconds, directory, share_file):
    raise_descriptor_limit()
    watch = ServerWatch(pid)
    results = []

    def open_wave():
        opened = []
        for a in range(addresses):
            for _ in range(per_address):
                sock = slow_socket("127.0.4.%d" % (1 + a), port, browse_request(directory))
                if sock is not None:
                    opened.append(sock)
        return opened

    waves(open_wave, wave_seconds, seconds, watch, lambda: results.append(probe(port, share_file)))
    served = [r for r in results if r is not None and r <= 1.0]
    print("probes_ok", len(served), "of", len(results))
    print("probe_slowest_s", "%.3f" % max((r for r in results if r is not None), default=float("nan")))
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))


def honest_upload(port, name):
    """An upload of 10,000 bytes that answers every page request; True when the service asked for
    every page and then closed the stream normally."""
    data = bytes((i * 7) & 0xFF for i in range(10000))
    asked = set()
    deadline = time.monotonic() + 10.0
    try:
        with connect(port, "127.0.0.201", 2.0) as sock:
            sock.sendall(upload_request(name, len(data)))
            while True:
                request = receive_exact(sock, 612, deadline)
                if request is None:
                    # receive_exact gives None for a normal end as for a reset: tell them apart
                    break
                page = struct.unpack_from("<I", request, 84)[0]
                body = data[page * 4096:(page + 1) * 4096]
                sock.sendall(struct.pack("<5I", 0, 0, page, 0, len(body)) + body)
                asked.add(page)
            sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                normal = sock.recv(1) == b""
            except OSError:
                normal = False
    except OSError:
        return False
    return normal and asked == {0, 1, 2}


def upload_waves(pid, port, addresses, per_address, wave_seconds, seconds, share_file):
    raise_descriptor_limit()
    watch = ServerWatch(pid)
    results = []
    serial = [0]

    def open_wave():
        opened = []
        for a in range(addresses):
            for _ in range(per_address):
                serial[0] += 1
                sock = slow_socket("127.0.5.%d" % (1 + a), port, upload_request("silent%d.bin" % serial[0], 100 << 20))
                if sock is not None:
                    opened.append(sock)
        return opened

    def work():
        serial[0] += 1
        results.append(honest_upload(port, "honest%d.bin" % serial[0]))

    waves(open_wave, wave_seconds, seconds, watch, work)
    print("honest_uploads_ok", sum(results), "of", len(results))
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))


def open_at_once(port, openings):
    """A connection for each (source address, request) of openings, opened together; each sends its
    request once connected. The sockets that connected, and how many failed."""
    selector = selectors.DefaultSelector()
    failed = 0
    for source, request in openings:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind((source, 0))
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
            failed += 1
            continue
        selector.register(sock, selectors.EVENT_WRITE, request)
    opened = []
    deadline = time.monotonic() + 30.0
    while selector.get_map() and time.monotonic() < deadline:
        for key, _ in selector.select(0.5):
            sock = key.fileobj
            selector.unregister(sock)
            try:
                if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    raise OSError
                sock.send(key.data)
                opened.append(sock)
            except OSError:
                sock.close()
                failed += 1
    for key in list(selector.get_map().values()):
        key.fileobj.close()
        failed += 1
    selector.close()
    return opened, failed


def announce(pid, port, addresses, per_address, wave_count, wave_seconds, size, share_file, upload_dir):
    raise_descriptor_limit()
    watch = ServerWatch(pid)
    results = []
    failed = [0]
    stop = threading.Event()

    def prober():
        while not stop.is_set():
            begun = time.monotonic()
            # A probe that is slow is told apart from one that fails.
            results.append(probe(port, share_file, 10.0))
            stop.wait(max(0.0, 1.0 - (time.monotonic() - begun)))

    probes = threading.Thread(target=prober)
    probes.start()
    held = []
    start = time.monotonic()
    for wave in range(wave_count):
        while time.monotonic() < start + wave * wave_seconds:
            watch.sample()
            time.sleep(0.2)
        openings = [("127.0.7.%d" % (1 + a), upload_request("w%d-%d-%d.bin" % (wave, a, n), size))
                    for a in range(addresses) for n in range(per_address)]
        opened, failed_here = open_at_once(port, openings)
        held.extend(opened)
        failed[0] += failed_here
    while time.monotonic() < start + wave_count * wave_seconds:
        watch.sample()
        time.sleep(0.2)
    stop.set()
    probes.join()
    for sock in held:
        sock.close()
    closed = time.monotonic()
    while time.monotonic() < closed + 20.0:
        watch.sample()
        time.sleep(0.5)
    after = ServerWatch(pid)
    after.sample()
    empty = 0
    for name in os.listdir(upload_dir):
        path = os.path.join(upload_dir, name)
        if os.path.isfile(path) and os.path.getsize(path) == 0:
            empty += 1
    served = [r for r in results if r is not None and r <= 1.0]
    print("uploads_announced", len(held), "failed_to_connect", failed[0])
    print("probes_ok", len(served), "of", len(results))
    print("probes_failed", sum(1 for r in results if r is None))
    print("probe_slowest_s", "%.3f" % max((r for r in results if r is not None), default=float("nan")))
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))
    print("server_rss_mib_20s_after", "%.1f" % (after.rss_kib / 1024.0))
    print("server_descriptors_max", watch.descriptors)
    print("empty_files_left", empty)


def download_stream(port, path, stream, pages):
    """Every tenth page of path from stream on, 8 ahead; True when all came."""
    mine = list(range(stream, pages, 10))
    try:
        with connect(port, "127.0.0.203", 10.0) as sock:
            sent = 0
            while sent < min(8, len(mine)):
                sock.sendall(page_request(path, mine[sent]))
                sent += 1
            for _ in mine:
                head = receive_exact(sock, 20, time.monotonic() + 10.0)
                if head is None:
                    return False
                length = struct.unpack_from("<I", head, 16)[0]
                if length == 0 or receive_exact(sock, length, time.monotonic() + 10.0) is None:
                    return False
                if sent < len(mine):
                    sock.sendall(page_request(path, mine[sent]))
                    sent += 1
    except OSError:
        return False
    return True


def churn(pid, port, count, seconds, big_file, pages):
    raise_descriptor_limit()
    selector = selectors.DefaultSelector()
    watch = ServerWatch(pid)
    opened = [0]
    stop = threading.Event()
    streams = [0, 0]
    lock = threading.Lock()

    def downloader():
        while not stop.is_set():
            results = [None] * 10

            def one(k):
                results[k] = download_stream(port, big_file, k, pages)

            workers = [threading.Thread(target=one, args=(k,)) for k in range(10)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
            with lock:
                streams[0] += sum(1 for r in results if r)
                streams[1] += sum(1 for r in results if not r)

    def open_one(index):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind(("127.1.%d.%d" % (index // 250, 1 + index % 250), 0))
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
            return False
        opened[0] += 1
        selector.register(sock, selectors.EVENT_READ, index)
        return True

    held = 0
    for index in range(count):
        if not open_one(index):
            break
        held += 1
    download = threading.Thread(target=downloader)
    download.start()
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        for key, _ in selector.select(0.2):
            sock = key.fileobj
            try:
                if sock.recv(4096):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            selector.unregister(sock)
            sock.close()
            open_one(key.data)
        watch.sample()
    stop.set()
    download.join()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print("idle_connections", held, "from as many addresses")
    print("connections_opened", opened[0])
    print("download_streams_done", streams[0])
    print("download_streams_broken", streams[1])
    print("server_threads_max", watch.threads)
    print("server_rss_mib_max", "%.1f" % (watch.rss_kib / 1024.0))
    print("server_descriptors_max", watch.descriptors)


def main(argv):
    mode = argv[1]
    if mode == "hold":
        hold(int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]), argv[6], float(argv[7]), argv[8])
    elif mode == "files":
        files(int(argv[2]), int(argv[3]), int(argv[4]), float(argv[5]), argv[6], argv[7])
    elif mode == "browse":
        browse_waves(int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]), float(argv[6]), float(argv[7]), argv[8],
                     argv[9])
    elif mode == "uploads":
        upload_waves(int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]), float(argv[6]), float(argv[7]), argv[8])
    elif mode == "announce":
        announce(int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]), float(argv[7]), int(argv[8], 0),
                 argv[9], argv[10])
    elif mode == "churn":
        churn(int(argv[2]), int(argv[3]), int(argv[4]), float(argv[5]), argv[6], int(argv[7]))
    elif mode == "discovery":
        discovery(int(argv[2]), float(argv[3]), int(argv[4]))
    elif mode == "browses":
        browses(int(argv[2]), int(argv[3]), int(argv[4]))
    elif mode == "log":
        log_figures(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
