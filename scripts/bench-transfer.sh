#!/bin/bash
# Moves a 1 GiB file between two zelvano-node instances over 127.0.0.1, both ways (a download from the
# serving instance's share, and an upload into its upload directory), with thread_count 1, 2 and 10 and
# zip_buf off and on, and copies the same file over a plain TCP stream on 127.0.0.1 as the reference.
# Prints throughput, CPU time and peak memory of both processes and the ratio to the reference.
#
# usage: scripts/bench-transfer.sh [build directory] [size in MiB, default 1024]
set -euo pipefail

BUILD=${1:-$(dirname "$0")/../build}
SIZE_MIB=${2:-1024}
NODE=$(realpath "$BUILD/tools/zelvano-node/zelvano-node")
WORK=$(mktemp -d /tmp/zelvano-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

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

echo "creating a ${SIZE_MIB} MiB file"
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
coproc RECV { /usr/bin/time -v -o "$WORK/ref-recv.time" python3 "$WORK/recv.py" "$WORK/ref.out"; }
RECV_CHILD=$RECV_PID  # bash unsets RECV_PID once the coprocess ends
read -r _ REF_PORT <&"${RECV[0]}"
START=$(date +%s.%N)
/usr/bin/time -v -o "$WORK/ref-send.time" python3 "$WORK/send.py" "$REF_PORT" "$SRC"
wait "$RECV_CHILD"
END=$(date +%s.%N)
cmp -s "$SRC" "$WORK/ref.out" || { echo "reference copy differs"; exit 1; }
REF_MBS=$(python3 -c "print('%.1f' % ($BYTES / 1048576 / ($END - $START)))")
rm -f "$WORK/ref.out"
printf '%-28s %9s %7s | %-22s | %-22s\n' "run" "MiB/s" "ratio" "task side cpu s / KiB" "serving side cpu s / KiB"
printf '%-28s %9s %7s | %8s / %-11s | %8s / %-11s\n' "plain TCP stream" "$REF_MBS" "1.00" \
  "$(cpu_of "$WORK/ref-send.time")" "$(rss_of "$WORK/ref-send.time")" \
  "$(cpu_of "$WORK/ref-recv.time")" "$(rss_of "$WORK/ref-recv.time")"

# run_transfer DIRECTION ZIP_BUF THREAD_COUNT: one move of the file between two fresh instances; the
# serving instance runs the share service, the other one the task.
run_transfer() {
  local direction=$1 zip=$2 threads=$3
  local run="$WORK/run" port="" line
  rm -rf "$run"
  make_instance "$run/serving" 1 "$zip" "$threads"
  make_instance "$run/task" 0 "$zip" "$threads"
  coproc SERVE { exec /usr/bin/time -v -o "$run/serving.time" "$NODE" "$run/serving" --port 0 --udp-port 0; }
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
  /usr/bin/time -v -o "$run/task.time" "$NODE" "$run/task" --tick-ms 100 --exit-when-idle "${task_args[@]}" \
    > /dev/null
  end=$(date +%s.%N)
  # SIGTERM to the node itself, the child of /usr/bin/time.
  kill -TERM "$(ps -o pid= --ppid "$serve_child")"
  wait "$serve_child" || true
  local same=""
  cmp -s "$SRC" "$result" || same=" (DIFFERS)"
  local mbs ratio
  mbs=$(python3 -c "print('%.1f' % ($BYTES / 1048576 / ($end - $start)))")
  ratio=$(python3 -c "print('%.2f' % ($mbs / $REF_MBS))")
  printf '%-28s %9s %7s | %8s / %-11s | %8s / %-11s%s\n' "$direction threads=$threads zip_buf=$zip" "$mbs" \
    "$ratio" "$(cpu_of "$run/task.time")" "$(rss_of "$run/task.time")" \
    "$(cpu_of "$run/serving.time")" "$(rss_of "$run/serving.time")" "$same"
}

for DIRECTION in download upload; do
  for ZIP in 0 1; do
    for THREADS in 1 2 10; do
      run_transfer "$DIRECTION" "$ZIP" "$THREADS"
    done
  done
done
