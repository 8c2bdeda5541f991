#!/bin/bash
# Moves a file (1 GiB by default) between two zelvano-node instances over 127.0.0.1, both ways (a
# download from the serving instance's share, and an upload into its upload directory), with
# thread_count 1, 2 and 10 and zip_buf off and on. In the same run, as references: the file over a plain
# TCP stream, and fetched from a local nginx by curl and by aria2c -x10 -s10. The rows are interleaved
# over several rounds and each figure is the median of its rounds (the machine may be busy). Prints the
# throughput, the ratio to the plain stream and to aria2c, and for each side (task or client / serving
# side) CPU seconds per GiB and peak resident memory.
#
# usage: scripts/bench-transfer.sh [build directory] [size in MiB, default 1024] [rounds, default 3]
# BENCH_ZIP="0" leaves out the compressed rows. BENCH_BEFORE=<another build directory> also times that
# build's instances in the same rounds, each of its rows right after the same row of the first build,
# marked "(before)". The work directory is on /dev/shm when it exists, so
# that no disk takes part. Installs nginx, curl and aria2 first when they are missing (needs root).
set -euo pipefail

BUILD=${1:-$(dirname "$0")/../build}
SIZE_MIB=${2:-1024}
ROUNDS=${3:-3}
ZIPS=${BENCH_ZIP:-0 1}
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
NODES=("$NODE")
LABELS=("")
if [ -n "${BENCH_BEFORE:-}" ]; then
  NODES+=("$(realpath "$BENCH_BEFORE/tools/zelvano-node/zelvano-node")")
  LABELS+=(" (before)")
fi
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-bench.XXXXXX); else WORK=$(mktemp -d); fi
trap 'rm -rf "$WORK"' EXIT

# The benchmark's own tools, not the program's dependencies.
if ! command -v nginx > /dev/null || ! command -v curl > /dev/null || ! command -v aria2c > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    nginx-light curl aria2 > /dev/null
fi
NGINX=$(command -v nginx)

# A free port for nginx, which cannot report one the system chose.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Windows form of a host path, as the program sees it.
win() { printf 'Z:%s' "${1//\//\\}"; }

# make_instance DIR START_SERVICE ZIP_BUF THREAD_COUNT: shares $WORK/share, uploads into DIR/upload,
# downloads into DIR/download. The serving instance is given a port the system chooses on its command line.
make_instance() {
  local dir=$1
  mkdir -p "$dir/config" "$dir/upload" "$dir/download"
  python3 - "$dir/config/appconfig.xml" "$2" "$3" "$4" "$(win "$dir")\\upload\\" \
    "$(win "$dir")\\download\\" "$(win "$WORK/share")\\" <<'EOF'
import re, sys
path, start, zip_buf, threads, upload, download, share = sys.argv[1:]
def attr(text):
    return text.replace('&', '&amp;').replace('"', '&quot;')
doc = """<?xml version="1.0" encoding="utf-8"?>
<Zelvano hashid="DCBCFDAE4EDD8F5F34A0D6FB99B6879B" >
<generic hashid="B2E922FEE75B844482C04C1CD819606A" minimize="1" start_trance="1" add_velk="1" write_single_log="1" need_login="0" zip_buf="%s" start_service="%s" use_udp="0" auto_update="1" update_split_date="5" >
</generic>
<server hashid="7EE3182CAE6828C6AFC16A507034E4A9" server_port="8088" conn_per_server="3" max_server_task="3" local_site_name="bench" udp_port="9000" default_user="0" listen_address="127.0.0.1" auto_update_udp="1" >
</server>
<share hashid="3C6AEFD69771A3CD1807173C90F9AE8F" download_dir="%s" upload_dir="%s" >
<share_dir hashid="243C3C90CE9359AA2557471F4AB89C64" name="share" full_path="%s" >
</share_dir>
</share>
<user hashid="BC912D67FFCEC6242A924A1C178DDFC4" >
</user>
<connect hashid="B5E4F2EBBE2CC798C9B4A5D7676B1E83" >
<connect_link hashid="0AE25A545DA1349E1BB5BDFA3DDDFDCB" link="5" data="5" retry="5" >
</connect_link>
<connect_limit hashid="DA3C2A22A1EC7E4F7D127EC7AD918616" max_mission="1" max_retry="10" network_type="0" trance_limit="128" thread_priority="0" thread_count="%s" >
</connect_limit>
</connect>
</Zelvano>
""" % (zip_buf, start, attr(download), attr(upload), attr(share), threads)
open(path, "w", newline="\r\n").write(doc)
EOF
}

# Fields of a /usr/bin/time -v report: CPU seconds and peak resident KiB.
cpu_of() { awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$1"; }
rss_of() { awk -F': ' '/Maximum resident set size/{print $2}' "$1"; }

# wait_port PORT: until something listens on 127.0.0.1:PORT (at most 10 s).
wait_port() {
  python3 - "$1" <<'EOF'
import socket, sys, time
deadline = time.time() + 10
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.time() > deadline: sys.exit("nothing listens on port " + sys.argv[1])
        time.sleep(0.05)
EOF
}

RESULTS="$WORK/results"
: > "$RESULTS"
# record NAME START END RESULT_FILE TASK_TIME SERVING_TIME: one row of one round.
record() {
  local same=1
  cmp -s "$SRC" "$4" || same=0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" \
    "$(python3 -c "print($BYTES / 1048576 / ($3 - $2))")" \
    "$(cpu_of "$5")" "$(rss_of "$5")" "$(cpu_of "$6")" "$(rss_of "$6")" "$same" >> "$RESULTS"
  rm -f "$4"
}

echo "creating a ${SIZE_MIB} MiB file in $WORK"
mkdir -p "$WORK/share"
SRC="$WORK/share/source.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$SRC"
BYTES=$(stat -c %s "$SRC")

# Reference: a plain TCP stream on 127.0.0.1, file to socket to file, 1 MiB writes.
cat > "$WORK/recv.py" <<'EOF'
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0)); s.listen(1)
print("ready", s.getsockname()[1], flush=True)
c, _ = s.accept()
with open(sys.argv[1], "wb") as out:
    while True:
        b = c.recv(1 << 20)
        if not b: break
        out.write(b)
EOF
cat > "$WORK/send.py" <<'EOF'
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
with open(sys.argv[2], "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b: break
        c.sendall(b)
c.close()
EOF
run_plain() {
  local port
  coproc RECV { /usr/bin/time -v -o "$WORK/ref-recv.time" python3 "$WORK/recv.py" "$WORK/ref.out"; }
  local recv_child=$RECV_PID  # bash unsets RECV_PID once the coprocess ends
  read -r _ port <&"${RECV[0]}"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$WORK/ref-send.time" python3 "$WORK/send.py" "$port" "$SRC"
  wait "$recv_child"
  end=$(date +%s.%N)
  record "plain TCP stream" "$start" "$end" "$WORK/ref.out" "$WORK/ref-send.time" "$WORK/ref-recv.time"
}

# run_http NAME COMMAND...: one fetch of the file from a fresh nginx (one process, sendfile) by COMMAND,
# which must write $WORK/http/out.
run_http() {
  local name=$1
  shift
  local dir="$WORK/http" port
  rm -rf "$dir"
  mkdir -p "$dir"
  port=$(free_port)
  cat > "$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server { listen 127.0.0.1:$port; root $WORK/share; }
}
EOF
  /usr/bin/time -v -o "$dir/serving.time" "$NGINX" -c "$dir/nginx.conf" -p "$dir" &
  local serve_child=$!
  wait_port "$port"
  local start end
  start=$(date +%s.%N)
  local args=() arg
  for arg in "$@"; do
    if [ "$arg" = URL ]; then args+=("http://127.0.0.1:$port/source.bin"); else args+=("$arg"); fi
  done
  /usr/bin/time -v -o "$dir/client.time" "${args[@]}"
  end=$(date +%s.%N)
  kill -QUIT "$(ps -o pid= --ppid "$serve_child")"
  wait "$serve_child" || true
  record "$name" "$start" "$end" "$dir/out" "$dir/client.time" "$dir/serving.time"
}

# run_transfer NODE LABEL DIRECTION ZIP_BUF THREAD_COUNT: one move of the file between two fresh
# instances of NODE; the serving instance runs the share service, the other one the task.
run_transfer() {
  local node=$1 label=$2
  shift 2
  local direction=$1 zip=$2 threads=$3
  local run="$WORK/run" port="" line
  rm -rf "$run"
  make_instance "$run/serving" 1 "$zip" "$threads"
  make_instance "$run/task" 0 "$zip" "$threads"
  coproc SERVE { exec /usr/bin/time -v -o "$run/serving.time" "$node" "$run/serving" --port 0 --udp-port 0; }
  local serve_child=$SERVE_PID
  # "port P", then "ready" once it listens.
  while read -r -t 30 line <&"${SERVE[0]}"; do
    case $line in
      "port "*) port=${line#port } ;;
      ready) break ;;
    esac
  done
  [ -n "$port" ] || { echo "the serving instance did not start"; exit 1; }
  local task_args result
  if [ "$direction" = upload ]; then
    task_args=(--upload 127.0.0.1 "$port" guest guest "$SRC")
    result="$run/serving/upload/source.bin"
  else
    task_args=(--download 127.0.0.1 "$port" guest guest "$(win "$SRC")")
    result="$run/task/download/share/source.bin"
  fi
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$run/task.time" "$node" "$run/task" --tick-ms 100 --exit-when-idle "${task_args[@]}" \
    > /dev/null
  end=$(date +%s.%N)
  # SIGTERM to the node itself, the child of /usr/bin/time.
  kill -TERM "$(ps -o pid= --ppid "$serve_child")"
  wait "$serve_child" || true
  record "$direction threads=$threads zip_buf=$zip$label" "$start" "$end" "$result" "$run/task.time" \
    "$run/serving.time"
  rm -rf "$run"
}

for ((ROUND = 1; ROUND <= ROUNDS; ++ROUND)); do
  echo "round $ROUND of $ROUNDS"
  run_plain
  run_http "curl (nginx)" curl -s -o "$WORK/http/out" URL
  run_http "aria2c -x10 -s10 (nginx)" aria2c -q -x10 -s10 --allow-overwrite=true -d "$WORK/http" -o out URL
  for DIRECTION in download upload; do
    for ZIP in $ZIPS; do
      for THREADS in 1 2 10; do
        for ((N = 0; N < ${#NODES[@]}; ++N)); do
          run_transfer "${NODES[N]}" "${LABELS[N]}" "$DIRECTION" "$ZIP" "$THREADS"
        done
      done
    done
  done
done

python3 - "$RESULTS" "$BYTES" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, mbs, cpu_a, rss_a, cpu_b, rss_b, same = line.rstrip("\n").split("\t")
    rows.setdefault(name, []).append((float(mbs), float(cpu_a), int(rss_a), float(cpu_b), int(rss_b), same == "1"))
gib = int(sys.argv[2]) / (1 << 30)
med = lambda values: statistics.median(values)
plain = med([r[0] for r in rows["plain TCP stream"]])
aria = med([r[0] for r in rows["aria2c -x10 -s10 (nginx)"]])
print("medians of %d rounds; CPU in seconds per GiB, peak memory in MiB" % len(rows["plain TCP stream"]))
print("%-37s %8s %6s %6s | %-21s | %-21s" % ("run", "MiB/s", "/TCP", "/aria", "task/client cpu  mem", "serving cpu  mem"))
for name, runs in rows.items():
    mbs = med([r[0] for r in runs])
    print("%-37s %8.1f %6.2f %6.2f | %9.2f %9.1f   | %9.2f %9.1f%s" % (
        name, mbs, mbs / plain, mbs / aria,
        med([r[1] for r in runs]) / gib, med([r[2] for r in runs]) / 1024,
        med([r[3] for r in runs]) / gib, med([r[4] for r in runs]) / 1024,
        "" if all(r[5] for r in runs) else "  (DIFFERS)"))
EOF
