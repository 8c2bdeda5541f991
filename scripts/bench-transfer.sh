#!/bin/bash
# Moves a file (1 GiB by default) between two zelvano-node instances, both ways (a download from the
# serving instance's share, and an upload into its upload directory), with thread_count 1, 2 and 10 and
# zip_buf off and on. In the same run, as references: the file over a plain TCP stream, and fetched
# from nginx by curl, by aria2c -x1 and by aria2c -x10 -s10. With BENCH_SMALL=1, also a tree of 2,000
# small files (1 to 16 KiB): one directory task of zelvano (max_mission 8, one connection per file),
# downloaded and uploaded, aria2c -j8 with a list of the files from nginx, and rsync from an rsync daemon. The rows are
# interleaved over several rounds; each figure is the median of its rounds, shown with the lowest and
# the highest. Prints the throughput, the ratio to the plain stream and to the matching aria2c row, and
# for each side (task or client / serving side) CPU seconds per GiB and peak resident memory. Every
# round's figures are written to a results file.
#
# usage: scripts/bench-transfer.sh [build directory] [size in MiB, default 1024] [rounds, default 3]
#
# BENCH_LINKS: the links to measure, in order (default "loopback"):
#   loopback   both sides on 127.0.0.1;
#   RTT        a number of milliseconds: the two sides in two network namespaces made for the run,
#              joined by the build's bench-delay-relay (half the round trip each way) and limited to
#              BENCH_RATE (default 1gbit) each way by tc tbf (64 KB burst, 10 ms of queue).
# BENCH_ZIP="0" leaves out the compressed rows; BENCH_LARGE=0 leaves out the rows of the large file.
# BENCH_SMALL=1 adds the small-files rows, for each count of BENCH_SMALL_COUNTS (default "2000") files.
# BENCH_TREES="2000 50000" adds, for each count, a flat directory of that many 100-byte files moved as
# one directory task (max_mission 8): files/s, client CPU per file, and the time from the end of the
# directory's listing (timed alone before) to the first file. BENCH_RESTART=N adds a restart row: a
# flat directory of N 100-byte files queued as tasks (max_mission 0) by an instance that is then
# stopped, and the seconds from its restart (max_mission 8) to "ready", then files/s for the rest.
# BENCH_CLIENTS=8 adds the many-clients rows: that many zelvano-node clients (thread_count 10) download
# the file from one serving instance at once, against as many aria2c -x10 -s10 from one nginx at once:
# the aggregate MiB/s, every copy compared, the CPU of all clients together, and the client runs that
# stalled (one of their connections gave up for the data limit, told in their operation log) or failed.
# At the end of the results file, each row's ratio to its reference row of the same round.
# BENCH_RESULTS: the results file (default bench-transfer-<date>.tsv in the build directory).
# BENCH_BEFORE=<another build directory> also times that build's instances in the same rounds, each
# of its rows right after the same row of the first build, marked "(before)". The work directory is on
# /dev/shm when it exists, so that no disk takes part. Installs nginx, curl, aria2 and rsync first
# when they are missing. Needs root for the namespaces.
set -euo pipefail

LIB=$(realpath "$(dirname "$0")/lib")
# shellcheck source=lib/delay-link.sh
source "$LIB/delay-link.sh"
BUILD=${1:-$(dirname "$0")/../build}
SIZE_MIB=${2:-1024}
ROUNDS=${3:-3}
ZIPS=${BENCH_ZIP:-0 1}
LINKS=${BENCH_LINKS:-loopback}
RATE=${BENCH_RATE:-1gbit}
LARGE=${BENCH_LARGE:-1}
SMALL=${BENCH_SMALL:-0}
SMALL_COUNTS=${BENCH_SMALL_COUNTS:-2000}
TREES=${BENCH_TREES:-}
RESTART=${BENCH_RESTART:-}
CLIENTS=${BENCH_CLIENTS:-}
RESULTS=$(realpath -m "${BENCH_RESULTS:-$BUILD/bench-transfer-$(date -u +%Y%m%d-%H%M%S).tsv}")
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
NODES=("$NODE")
LABELS=("")
if [ -n "${BENCH_BEFORE:-}" ]; then
  NODES+=("$(realpath "$BENCH_BEFORE/tools/zelvano-node/zelvano-node")")
  LABELS+=(" (before)")
fi
if [ -d /dev/shm ]; then WORK=$(mktemp -d /dev/shm/zelvano-bench.XXXXXX); else WORK=$(mktemp -d); fi
# The namespaces and the relay of the link being measured, when there is one.
NS_SERVER="" NS_CLIENT="" RELAY_PID=""
link_down() {
  if [ -n "$RELAY_PID" ]; then
    kill "$RELAY_PID" 2> /dev/null || true
    wait "$RELAY_PID" 2> /dev/null || true
    RELAY_PID=""
  fi
  if [ -n "$NS_SERVER" ]; then
    ip netns del "$NS_SERVER" 2> /dev/null || true
    ip netns del "$NS_CLIENT" 2> /dev/null || true
    NS_SERVER="" NS_CLIENT=""
  fi
}
trap 'link_down; rm -rf "$WORK"' EXIT

# The benchmark's own tools, not the program's dependencies.
if ! command -v nginx > /dev/null || ! command -v curl > /dev/null || ! command -v aria2c > /dev/null ||
  ! command -v rsync > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    nginx-light curl aria2 rsync > /dev/null
fi
NGINX=$(command -v nginx)

# Commands on the serving side and on the client side of the link; exec_on_server replaces the shell
# that calls it, so that a background job's process is the command itself.
on_server() { if [ -n "$NS_SERVER" ]; then ip netns exec "$NS_SERVER" "$@"; else "$@"; fi; }
on_client() { if [ -n "$NS_CLIENT" ]; then ip netns exec "$NS_CLIENT" "$@"; else "$@"; fi; }
exec_on_server() { if [ -n "$NS_SERVER" ]; then exec ip netns exec "$NS_SERVER" "$@"; else exec "$@"; fi; }

# link_up LINK: sets SERVER_ADDR and CLIENT_ADDR; for a round trip, makes the two namespaces and the
# relay between them.
link_up() {
  if [ "$1" = loopback ]; then
    SERVER_ADDR=127.0.0.1 CLIENT_ADDR=127.0.0.1
    return
  fi
  local tag=$$
  NS_SERVER=zbench-s$tag NS_CLIENT=zbench-c$tag
  SERVER_ADDR=10.251.0.2 CLIENT_ADDR=10.251.0.1
  delay_link_up "$BUILD" "$WORK" "$NS_SERVER" "$NS_CLIENT" "$SERVER_ADDR" "$CLIENT_ADDR" "$1" "$RATE" zb$tag
}

# A free port on the serving side, for servers that cannot report one the system chose.
free_port() {
  on_server python3 -c 'import socket, sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' \
    "$SERVER_ADDR"
}

# Windows form of a host path, as the program sees it.
win() { printf 'Z:%s' "${1//\//\\}"; }

# make_instance DIR START_SERVICE ZIP_BUF THREAD_COUNT MAX_MISSION: shares $WORK/share, uploads into
# DIR/upload, downloads into DIR/download. The serving instance is given a port the system chooses on
# its command line.
make_instance() {
  local dir=$1
  mkdir -p "$dir/config" "$dir/upload" "$dir/download"
  python3 "$LIB/instance_config.py" "$dir/config/appconfig.xml" bench "$2" "$3" "$(win "$dir")\\download\\" \
    "$(win "$dir")\\upload\\" "$(win "$WORK/share")\\" 5 "$5" 10 "$4"
}

# Fields of a /usr/bin/time -v report: CPU seconds and peak resident KiB.
cpu_of() { awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$1"; }
# The CPU seconds of several reports together.
cpu_sum() { awk -F': ' '/User time/{t+=$2} /System time/{t+=$2} END{printf "%.2f", t}' "$@"; }
rss_of() { awk -F': ' '/Maximum resident set size/{print $2}' "$1"; }

# wait_port PORT: until something listens on SERVER_ADDR:PORT, seen from the client side (at most 10 s).
wait_port() {
  on_client python3 - "$SERVER_ADDR" "$1" <<'EOF'
import socket, sys, time
deadline = time.time() + 10
while True:
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
        break
    except OSError:
        if time.time() > deadline: sys.exit("nothing listens on port " + sys.argv[2])
        time.sleep(0.05)
EOF
}

# Kills the program that /usr/bin/time (process TIME_PID) runs, and waits for both.
stop_timed() {
  local child
  child=$(ps -o pid= --ppid "$2" || true)
  [ -z "$child" ] || kill "-$1" $child 2> /dev/null || true
  wait "$2" || true
}

{
  echo "# scripts/bench-transfer.sh $BUILD $SIZE_MIB $ROUNDS; links: $LINKS; rate $RATE; $(date -u)"
  echo "# build: $(git -C "$(dirname "$NODE")" rev-parse --short HEAD 2> /dev/null || echo unknown)"
  printf 'link\tround\trow\tunits_per_s\tunit\tclient_cpu_s\tclient_rss_kib\tserving_cpu_s\tserving_rss_kib\tidentical\n'
} > "$RESULTS"
# record NAME START END SAME CLIENT_TIME SERVING_TIME [FILES]: one row of one round; MiB/s, or files/s
# when FILES is given.
record() {
  local rate unit
  if [ -n "${7:-}" ]; then
    rate=$(python3 -c "print($7 / ($3 - $2))") unit=files
  else
    rate=$(python3 -c "print($BYTES / 1048576 / ($3 - $2))") unit=MiB
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$LINK" "$ROUND" "$1" "$rate" "$unit" \
    "$(cpu_of "$5")" "$(rss_of "$5")" "$(cpu_of "$6")" "$(rss_of "$6")" "$4" >> "$RESULTS"
}
# same_file A B, same_tree A B: 1 when identical, else 0.
same_file() { if cmp -s "$1" "$2"; then echo 1; else echo 0; fi; }
same_tree() { if diff -r -q "$1" "$2" > /dev/null 2>&1; then echo 1; else echo 0; fi; }

echo "creating a ${SIZE_MIB} MiB file in $WORK"
mkdir -p "$WORK/share"
SRC="$WORK/share/source.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$SRC"
BYTES=$(stat -c %s "$SRC")
if [ "$SMALL" = 1 ]; then
  for SMALL_FILES in $SMALL_COUNTS; do
    SMALL_DIR="$WORK/share/small$SMALL_FILES"
    echo "creating $SMALL_FILES files of 1 to 16 KiB in $SMALL_DIR"
    python3 - "$SMALL_DIR" "$SMALL_FILES" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20)
for i in range(count):
    sub = os.path.join(root, "d%02d" % (i % 20))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(rng.randint(1024, 16384)))
EOF
    # The aria2c input list: every file with its place in the tree.
    (cd "$WORK/share" && find "small$SMALL_FILES" -type f | sort) > "$WORK/small$SMALL_FILES.list"
  done
fi
for TREE_FILES in $TREES $RESTART; do
  [ -d "$WORK/share/tree$TREE_FILES" ] && continue
  echo "creating a flat directory of $TREE_FILES files of 100 bytes"
  python3 - "$WORK/share/tree$TREE_FILES" "$TREE_FILES" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for i in range(count):
    with open(os.path.join(root, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(100))
EOF
done

# Reference: a plain TCP stream from the serving side to the client side, file to socket to file,
# 1 MiB writes.
cat > "$WORK/recv.py" <<'EOF'
import socket, sys
s = socket.socket()
s.bind((sys.argv[1], 0)); s.listen(1)
print("ready", s.getsockname()[1], flush=True)
c, _ = s.accept()
with open(sys.argv[2], "wb") as out:
    while True:
        b = c.recv(1 << 20)
        if not b: break
        out.write(b)
EOF
cat > "$WORK/send.py" <<'EOF'
import socket, sys
c = socket.create_connection((sys.argv[1], int(sys.argv[2])))
with open(sys.argv[3], "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b: break
        c.sendall(b)
c.close()
EOF
run_plain() {
  local port
  coproc RECV { on_client /usr/bin/time -v -o "$WORK/ref-recv.time" python3 "$WORK/recv.py" "$CLIENT_ADDR" "$WORK/ref.out"; }
  local recv_child=$RECV_PID  # bash unsets RECV_PID once the coprocess ends
  read -r _ port <&"${RECV[0]}"
  local start end
  start=$(date +%s.%N)
  on_server /usr/bin/time -v -o "$WORK/ref-send.time" python3 "$WORK/send.py" "$CLIENT_ADDR" "$port" "$SRC"
  wait "$recv_child"
  end=$(date +%s.%N)
  record "plain TCP stream" "$start" "$end" "$(same_file "$SRC" "$WORK/ref.out")" "$WORK/ref-recv.time" \
    "$WORK/ref-send.time"
  rm -f "$WORK/ref.out"
}

# start_nginx DIR: a fresh nginx (one process, sendfile) serving $WORK/share on SERVER_ADDR; sets
# HTTP_PORT and SERVE_CHILD.
start_nginx() {
  local dir=$1
  HTTP_PORT=$(free_port)
  cat > "$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server { listen $SERVER_ADDR:$HTTP_PORT; root $WORK/share; }
}
EOF
  exec_on_server /usr/bin/time -v -o "$dir/serving.time" "$NGINX" -c "$dir/nginx.conf" -p "$dir" &
  SERVE_CHILD=$!
  wait_port "$HTTP_PORT"
}

# run_http NAME COMMAND...: one fetch of the file from a fresh nginx by COMMAND, which must write
# $WORK/http/out; the word URL in COMMAND stands for the file's address.
run_http() {
  local name=$1
  shift
  local dir="$WORK/http"
  rm -rf "$dir"
  mkdir -p "$dir"
  start_nginx "$dir"
  local args=() arg
  for arg in "$@"; do
    if [ "$arg" = URL ]; then args+=("http://$SERVER_ADDR:$HTTP_PORT/source.bin"); else args+=("$arg"); fi
  done
  local start end
  start=$(date +%s.%N)
  on_client /usr/bin/time -v -o "$dir/client.time" "${args[@]}"
  end=$(date +%s.%N)
  stop_timed QUIT "$SERVE_CHILD"
  record "$name" "$start" "$end" "$(same_file "$SRC" "$dir/out")" "$dir/client.time" "$dir/serving.time"
  rm -rf "$dir"
}

# The small files from nginx by aria2c -j8 with a list.
run_small_http() {
  local dir="$WORK/http"
  rm -rf "$dir"
  mkdir -p "$dir/out"
  start_nginx "$dir"
  local rel
  while read -r rel; do
    printf 'http://%s:%s/%s\n  out=%s\n' "$SERVER_ADDR" "$HTTP_PORT" "$rel" "$rel"
  done < "$WORK/small$SMALL_FILES.list" > "$dir/list"
  local start end
  start=$(date +%s.%N)
  on_client /usr/bin/time -v -o "$dir/client.time" aria2c -q -j8 --allow-overwrite=true \
    --auto-file-renaming=false -d "$dir/out" -i "$dir/list"
  end=$(date +%s.%N)
  stop_timed QUIT "$SERVE_CHILD"
  record "small files ($SMALL_FILES): aria2c -j8 list (nginx)" "$start" "$end" \
    "$(same_tree "$SMALL_DIR" "$dir/out/small$SMALL_FILES")" \
    "$dir/client.time" "$dir/serving.time" "$SMALL_FILES"
  rm -rf "$dir"
}

# The small files from an rsync daemon.
run_small_rsync() {
  local dir="$WORK/rsync" port
  rm -rf "$dir"
  mkdir -p "$dir/out"
  port=$(free_port)
  cat > "$dir/rsyncd.conf" <<EOF
use chroot = no
uid = root
gid = root
[share]
  path = $WORK/share
  read only = yes
EOF
  exec_on_server /usr/bin/time -v -o "$dir/serving.time" rsync --daemon --no-detach --config="$dir/rsyncd.conf" \
    --address="$SERVER_ADDR" --port="$port" &
  local serve_child=$!
  wait_port "$port"
  local start end
  start=$(date +%s.%N)
  on_client /usr/bin/time -v -o "$dir/client.time" rsync -a "rsync://$SERVER_ADDR:$port/share/small$SMALL_FILES/" \
    "$dir/out/"
  end=$(date +%s.%N)
  stop_timed TERM "$serve_child"
  record "small files ($SMALL_FILES): rsync (daemon)" "$start" "$end" "$(same_tree "$SMALL_DIR" "$dir/out")" \
    "$dir/client.time" "$dir/serving.time" "$SMALL_FILES"
  rm -rf "$dir"
}

# run_transfer NODE LABEL DIRECTION ZIP_BUF THREAD_COUNT [small]: one move of the file (or, with
# "small", the small files as one directory task with max_mission 8) between two fresh
# instances of NODE; the serving instance runs the share service, the other one the task.
run_transfer() {
  local node=$1 label=$2
  shift 2
  local direction=$1 zip=$2 threads=$3 what=${4:-}
  local run="$WORK/run" port="" line missions=1
  [ "$what" = small ] && missions=8
  rm -rf "$run"
  make_instance "$run/serving" 1 "$zip" "$threads" "$missions"
  make_instance "$run/task" 0 "$zip" "$threads" "$missions"
  coproc SERVE {
    exec_on_server /usr/bin/time -v -o "$run/serving.time" "$node" "$run/serving" --address "$SERVER_ADDR" --port 0 \
      --udp-port 0
  }
  local serve_child=$SERVE_PID
  # "port P", then "ready" once it listens.
  while read -r -t 30 line <&"${SERVE[0]}"; do
    case $line in
      "port "*) port=${line#port } ;;
      ready) break ;;
    esac
  done
  [ -n "$port" ] || { echo "the serving instance did not start"; exit 1; }
  local task_args source result
  if [ "$what" = small ] && [ "$direction" = upload ]; then
    source=$SMALL_DIR
    task_args=(--upload "$SERVER_ADDR" "$port" guest guest "$SMALL_DIR")
    result="$run/serving/upload/small$SMALL_FILES"
  elif [ "$what" = small ]; then
    source=$SMALL_DIR
    task_args=(--download "$SERVER_ADDR" "$port" guest guest "$(win "$SMALL_DIR")")
    result="$run/task/download/share/small$SMALL_FILES"
  elif [ "$direction" = upload ]; then
    source=$SRC
    task_args=(--upload "$SERVER_ADDR" "$port" guest guest "$SRC")
    result="$run/serving/upload/source.bin"
  else
    source=$SRC
    task_args=(--download "$SERVER_ADDR" "$port" guest guest "$(win "$SRC")")
    result="$run/task/download/share/source.bin"
  fi
  local start end
  start=$(date +%s.%N)
  on_client /usr/bin/time -v -o "$run/task.time" "$node" "$run/task" --tick-ms 100 --exit-when-idle \
    "${task_args[@]}" > /dev/null
  end=$(date +%s.%N)
  stop_timed TERM "$serve_child"
  if [ "$what" = small ] && [ "$direction" = upload ]; then
    record "small files ($SMALL_FILES): zelvano upload dir max_mission=8$label" "$start" "$end" \
      "$(same_tree "$source" "$result")" \
      "$run/task.time" "$run/serving.time" "$SMALL_FILES"
  elif [ "$what" = small ]; then
    record "small files ($SMALL_FILES): zelvano dir max_mission=8$label" "$start" "$end" \
      "$(same_tree "$source" "$result")" \
      "$run/task.time" "$run/serving.time" "$SMALL_FILES"
  else
    record "$direction threads=$threads zip_buf=$zip$label" "$start" "$end" "$(same_file "$source" "$result")" \
      "$run/task.time" "$run/serving.time"
  fi
  rm -rf "$run"
}

# start_serving NODE DIR: the serving instance of a tree run; sets SERVE_PORT and SERVE_CHILD.
start_serving() {
  local line
  SERVE_PORT=""
  coproc SERVE {
    exec_on_server /usr/bin/time -v -o "$2/serving.time" "$1" "$2" --address "$SERVER_ADDR" --port 0 --udp-port 0
  }
  SERVE_CHILD=$SERVE_PID
  while read -r -t 30 line <&"${SERVE[0]}"; do
    case $line in
      "port "*) SERVE_PORT=${line#port } ;;
      ready) break ;;
    esac
  done
  [ -n "$SERVE_PORT" ] || { echo "the serving instance did not start"; exit 1; }
}

# run_tree NODE LABEL FILES: the flat directory of FILES files as one directory task (max_mission 8):
# its listing timed alone first, then the download, with the moment its first file appears.
run_tree() {
  local node=$1 label=$2 files=$3 run="$WORK/run"
  local source="$WORK/share/tree$files" result="$run/task/download/share/tree$files"
  rm -rf "$run"
  make_instance "$run/serving" 1 0 1 8
  make_instance "$run/task" 0 0 1 8
  make_instance "$run/browse" 0 0 1 8
  start_serving "$node" "$run/serving"
  local start end listed
  start=$(date +%s.%N)
  on_client "$node" "$run/browse" --exit-when-idle --browse "$SERVER_ADDR" "$SERVE_PORT" guest guest \
    "$(win "$source")\\" > /dev/null
  listed=$(python3 -c "print($(date +%s.%N) - $start)")
  # The watcher says it watches before the clock starts: its own start-up is no part of the figure.
  rm -f "$run/watching"
  python3 - "$result" "$run/watching" > "$run/first" <<'EOF' &
import os, sys, time
open(sys.argv[2], "w").close()
while True:
    try:
        with os.scandir(sys.argv[1]) as entries:
            if any(True for _ in entries): break
    except FileNotFoundError:
        pass
    time.sleep(0.002)
print("%.6f" % time.time())
EOF
  local watcher=$!
  while [ ! -e "$run/watching" ] && kill -0 "$watcher" 2> /dev/null; do sleep 0.01; done
  start=$(date +%s.%N)
  on_client /usr/bin/time -v -o "$run/task.time" "$node" "$run/task" --tick-ms 100 --exit-when-idle \
    --download "$SERVER_ADDR" "$SERVE_PORT" guest guest "$(win "$source")" > /dev/null
  end=$(date +%s.%N)
  wait "$watcher" || true
  stop_timed TERM "$SERVE_CHILD"
  record "tree ($files): zelvano dir max_mission=8$label" "$start" "$end" "$(same_tree "$source" "$result")" \
    "$run/task.time" "$run/serving/serving.time" "$files"
  local first
  first=$(python3 -c "print(max($(cat "$run/first") - $start - $listed, 0))")
  printf '%s\t%s\t%s\t%s\t%s\t\t\t\t\t1\n' "$LINK" "$ROUND" "tree ($files): first file after the listing$label" \
    "$first" s >> "$RESULTS"
  rm -rf "$run"
}

# run_restart NODE LABEL FILES: FILES tasks queued (max_mission 0) by an instance that is then stopped;
# the seconds from its restart with max_mission 8 to "ready", then the rest's files/s.
run_restart() {
  local node=$1 label=$2 files=$3 run="$WORK/run" line
  local source="$WORK/share/tree$files" result="$run/task/download/share/tree$files"
  rm -rf "$run"
  make_instance "$run/serving" 1 0 1 8
  make_instance "$run/task" 0 0 1 0
  start_serving "$node" "$run/serving"
  coproc QUEUE {
    exec "$node" "$run/task" --tick-ms 100 --download "$SERVER_ADDR" "$SERVE_PORT" guest guest "$(win "$source")"
  }
  local queue_child=$QUEUE_PID queued=0 i
  for ((i = 0; i < 1200; ++i)); do
    queued=$(grep -o '<client_task ' "$run/task/task/client_task.xml" 2> /dev/null | wc -l || true)
    [ "$queued" -ge "$files" ] && break
    sleep 0.1
  done
  kill -TERM "$queue_child"
  wait "$queue_child" || true
  queued=$(grep -o '<client_task ' "$run/task/task/client_task.xml" | wc -l)
  make_instance "$run/task" 0 0 1 8
  local start ready="" end
  start=$(date +%s.%N)
  coproc RESUME {
    on_client /usr/bin/time -v -o "$run/task.time" "$node" "$run/task" --tick-ms 100 --exit-when-idle
  }
  local resume_child=$RESUME_PID
  while read -r line <&"${RESUME[0]}"; do
    [ "$line" = ready ] && ready=$(date +%s.%N)
  done
  wait "$resume_child" || true
  end=$(date +%s.%N)
  stop_timed TERM "$SERVE_CHILD"
  printf '%s\t%s\t%s\t%s\t%s\t\t\t\t\t1\n' "$LINK" "$ROUND" "restart ($queued queued): ready$label" \
    "$(python3 -c "print($ready - $start)")" s >> "$RESULTS"
  record "restart ($queued queued): files/s$label" "$start" "$end" "$(same_tree "$source" "$result")" \
    "$run/task.time" "$run/serving/serving.time" "$files"
  rm -rf "$run"
}

# run_clients NODE LABEL: CLIENTS instances with thread_count 10 download the file from one serving
# instance at once; the aggregate MiB/s, the stalled and the failed client runs.
run_clients() {
  local node=$1 label=$2 run="$WORK/run" c
  rm -rf "$run"
  make_instance "$run/serving" 1 0 10 1
  start_serving "$node" "$run/serving"
  local pids=()
  for ((c = 0; c < CLIENTS; ++c)); do make_instance "$run/c$c" 0 0 10 1; done
  local start end
  start=$(date +%s.%N)
  for ((c = 0; c < CLIENTS; ++c)); do
    on_client /usr/bin/time -v -o "$run/c$c.time" "$node" "$run/c$c" --tick-ms 100 --exit-when-idle \
      --download "$SERVER_ADDR" "$SERVE_PORT" guest guest "$(win "$SRC")" > /dev/null 2>&1 &
    pids+=($!)
  done
  local failed=0 stalled=0 differing=0
  local codes=()
  for ((c = 0; c < CLIENTS; ++c)); do
    codes+=(0)
    wait "${pids[c]}" || { codes[c]=$?; failed=$((failed + 1)); }
  done
  end=$(date +%s.%N)
  stop_timed TERM "$SERVE_CHILD"
  for ((c = 0; c < CLIENTS; ++c)); do
    cmp -s "$SRC" "$run/c$c/download/share/source.bin" || differing=$((differing + 1))
    # The operation log holds UTF-16 text: a task that told a failure of its workers ("出错").
    if LC_ALL=C grep -qaP '\xfa\x51\x19\x95' "$run/c$c/log/"* 2> /dev/null; then stalled=$((stalled + 1)); fi
    if [ "${codes[c]}" != 0 ]; then
      # A failed client's logs stay beside the results file.
      mkdir -p "${RESULTS%.tsv}-logs"
      cp -r "$run/c$c/log" "${RESULTS%.tsv}-logs/$LINK-round$ROUND-client$c-exit${codes[c]}"
      cp -r "$run/serving/log" "${RESULTS%.tsv}-logs/$LINK-round$ROUND-serving"
    fi
  done
  printf '%s\t%s\t%s\t%s\t%s\t%s\t\t%s\t%s\t%s\n' "$LINK" "$ROUND" "$CLIENTS clients x 10 connections: zelvano$label" \
    "$(python3 -c "print($CLIENTS * $BYTES / 1048576 / ($end - $start))")" MiB "$(cpu_sum "$run"/c*.time)" \
    "$(cpu_of "$run/serving/serving.time")" \
    "$(rss_of "$run/serving/serving.time")" "$([ $differing = 0 ] && echo 1 || echo 0)" >> "$RESULTS"
  echo "# clients$label: link $LINK round $ROUND: $stalled of $CLIENTS client runs stalled, $failed failed, $differing differ" \
    >> "$RESULTS"
  rm -rf "$run"
}

# CLIENTS aria2c -x10 -s10 from one nginx at once.
run_clients_http() {
  local dir="$WORK/http" c
  rm -rf "$dir"
  mkdir -p "$dir"
  start_nginx "$dir"
  local pids=() start end failed=0 differing=0
  start=$(date +%s.%N)
  for ((c = 0; c < CLIENTS; ++c)); do
    on_client /usr/bin/time -v -o "$dir/c$c.time" aria2c -q -x10 -s10 --allow-overwrite=true -d "$dir" -o "out$c" \
      "http://$SERVER_ADDR:$HTTP_PORT/source.bin" &
    pids+=($!)
  done
  for ((c = 0; c < CLIENTS; ++c)); do wait "${pids[c]}" || failed=$((failed + 1)); done
  end=$(date +%s.%N)
  stop_timed QUIT "$SERVE_CHILD"
  for ((c = 0; c < CLIENTS; ++c)); do cmp -s "$SRC" "$dir/out$c" || differing=$((differing + 1)); done
  printf '%s\t%s\t%s\t%s\t%s\t%s\t\t%s\t%s\t%s\n' "$LINK" "$ROUND" "$CLIENTS clients: aria2c -x10 -s10 (nginx)" \
    "$(python3 -c "print($CLIENTS * $BYTES / 1048576 / ($end - $start))")" MiB "$(cpu_sum "$dir"/c*.time)" \
    "$(cpu_of "$dir/serving.time")" \
    "$(rss_of "$dir/serving.time")" "$([ $differing = 0 ] && echo 1 || echo 0)" >> "$RESULTS"
  echo "# clients (aria2c): link $LINK round $ROUND: $failed failed, $differing differ" >> "$RESULTS"
  rm -rf "$dir"
}

for LINK in $LINKS; do
  link_up "$LINK"
  for ((ROUND = 1; ROUND <= ROUNDS; ++ROUND)); do
    echo "link $LINK: round $ROUND of $ROUNDS"
    if [ "$LARGE" = 1 ]; then
      run_plain
      run_http "curl (nginx)" curl -s -o "$WORK/http/out" URL
      run_http "aria2c -x1 (nginx)" aria2c -q -x1 --allow-overwrite=true -d "$WORK/http" -o out URL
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
    fi
    if [ "$SMALL" = 1 ]; then
      for SMALL_FILES in $SMALL_COUNTS; do
        SMALL_DIR="$WORK/share/small$SMALL_FILES"
        run_small_http
        run_small_rsync
        for ((N = 0; N < ${#NODES[@]}; ++N)); do
          run_transfer "${NODES[N]}" "${LABELS[N]}" download 0 1 small
        done
        for ((N = 0; N < ${#NODES[@]}; ++N)); do
          run_transfer "${NODES[N]}" "${LABELS[N]}" upload 0 1 small
        done
      done
    fi
    for TREE_FILES in $TREES; do
      for ((N = 0; N < ${#NODES[@]}; ++N)); do
        run_tree "${NODES[N]}" "${LABELS[N]}" "$TREE_FILES"
      done
    done
    for TREE_FILES in $RESTART; do
      for ((N = 0; N < ${#NODES[@]}; ++N)); do
        run_restart "${NODES[N]}" "${LABELS[N]}" "$TREE_FILES"
      done
    done
    if [ -n "$CLIENTS" ]; then
      run_clients_http
      for ((N = 0; N < ${#NODES[@]}; ++N)); do
        run_clients "${NODES[N]}" "${LABELS[N]}"
      done
    fi
  done
  link_down
done

python3 - "$RESULTS" "$BYTES" <<'EOF'
import re, statistics, sys
results = sys.argv[1]
rows = {}
for line in open(results):
    if line.startswith("#") or line.startswith("link\t"): continue
    link, rnd, name, rate, unit, cpu_a, rss_a, cpu_b, rss_b, same = line.rstrip("\n").split("\t")
    num = lambda text, kind: kind(text) if text else kind(0)
    rows.setdefault(link, {}).setdefault(name, []).append(
        (float(rate), unit, num(cpu_a, float), num(rss_a, int), num(cpu_b, float), num(rss_b, int), same == "1",
         int(rnd)))
gib = int(sys.argv[2]) / (1 << 30)
med = statistics.median
def count_of(name):
    found = re.match(r"(?:small files|tree|restart) \((\d+)(?: queued)?\)", name)
    return int(found.group(1)) if found else None
def reference(link_rows, name):
    # The row that a row is compared with: one connection with aria2c -x1, the small files with aria2c's
    # list of the same files, a tree with the smallest tree.
    if name.startswith("small files"):
        return link_rows.get("small files (%d): aria2c -j8 list (nginx)" % count_of(name))
    if name.startswith("tree") and ": zelvano" in name:
        trees = sorted((count_of(n), n) for n in link_rows if n.startswith("tree") and ": zelvano" in n)
        return link_rows.get(trees[0][1]) if trees else None
    if name.startswith("tree") or name.startswith("restart"): return None
    if " clients" in name and ": zelvano" in name:
        return next((v for n, v in link_rows.items() if " clients: aria2c" in n), None)
    if " clients: aria2c" in name: return None
    if "threads=1 " in name or name == "aria2c -x1 (nginx)": return link_rows.get("aria2c -x1 (nginx)")
    return link_rows.get("aria2c -x10 -s10 (nginx)")
def ratio(runs, ref):
    return "%6.2f" % (med([r[0] for r in runs]) / med([r[0] for r in ref])) if ref else "     -"

# Each round's ratio to its reference row of the same round, at the end of the results file.
with open(results, "a") as out:
    out.write("# ratios per round: link, round, row, rate / the reference's rate, reference"
              " (trees: also client CPU per file / the reference's)\n")
    for link, link_rows in rows.items():
        for name, runs in link_rows.items():
            ref = reference(link_rows, name)
            if not ref or ref is runs: continue
            by_round = {r[7]: r for r in ref}
            ref_name = next(n for n, v in link_rows.items() if v is ref)
            for r in runs:
                base = by_round.get(r[7])
                if base is None or base[0] == 0: continue
                extra = ""
                if name.startswith("tree") and base[2] > 0:
                    extra = "\tcpu/file %.2f" % ((r[2] / count_of(name)) / (base[2] / count_of(ref_name)))
                out.write("# ratio\t%s\t%d\t%s\t%.3f\t%s%s\n" % (link, r[7], name, r[0] / base[0], ref_name, extra))
        # Each row of the first build to the same row of the build before, in the same round.
        for name, runs in link_rows.items():
            before = link_rows.get(name + " (before)")
            if not before: continue
            by_round = {r[7]: r for r in before}
            for r in runs:
                base = by_round.get(r[7])
                if base is None or base[0] == 0: continue
                out.write("# ratio\t%s\t%d\t%s\t%.3f\t(before)\n" % (link, r[7], name, r[0] / base[0]))

print("rate: median (lowest-highest) of the rounds; /ref: to the reference row (aria2c, or the smallest tree);"
      " client and serving CPU in seconds per GiB or ms per file, peak memory in MiB; s: seconds")
for link, link_rows in rows.items():
    print("\nlink %s (%d rounds)" % (link, max(len(r) for r in link_rows.values())))
    plain = link_rows.get("plain TCP stream")
    print("%-52s %9s %-19s %-7s %6s %6s | %-17s | %-17s" % (
        "run", "rate", "(lowest-highest)", "", "/TCP", "/ref", "client cpu   mem", "serving cpu  mem"))
    for name, runs in link_rows.items():
        rates = [r[0] for r in runs]
        unit = runs[0][1]
        n = count_of(name)
        per = gib if n is None else n / 1000
        # The many-clients rows move the file once per client.
        if re.match(r"\d+ clients", name): per = gib * int(name.split()[0])
        print("%-52s %9.2f %-19s %-7s %6s %6s | %7.3f %9.1f | %7.3f %9.1f%s" % (
            name, med(rates), "(%.2f-%.2f)" % (min(rates), max(rates)), unit if unit == "s" else unit + "/s",
            ratio(runs, plain) if unit == "MiB" else "     -", ratio(runs, reference(link_rows, name)),
            med([r[2] for r in runs]) / per, max(r[3] for r in runs) / 1024,
            med([r[4] for r in runs]) / per, max(r[5] for r in runs) / 1024,
            "" if all(r[6] for r in runs) else "  (DIFFERS)"))
EOF
echo "every round: $RESULTS"
