#!/usr/bin/env bash
# The long attack runs against one zelvano-serve on 127.0.0.1, each with a fresh instance:
#   idle   10,000 idle connections from 100 addresses, reopened as they close, 60 probes
#   slow   4,000 slow download connections (a byte every 3 s) from 100 addresses over 8 files, 60 probes
#   files  20,000 uploads of different small files from one address within a minute, at a 1,024
#          descriptor limit, 60 probes
#   flood  100,000 discovery requests from 2,000 source addresses; the growth of the log
#
#   scripts/attack-service.sh [build dir] [run...]     (default: every run)
#
# Needs root for nothing; uses only 127.0.0.0/8. Prints the figures of each run.
set -euo pipefail

BUILD=${1:-$(dirname "$0")/../build}
shift || true
RUNS=("$@")
[ ${#RUNS[@]} -gt 0 ] || RUNS=(idle slow files flood)
SERVE=$(realpath "$BUILD/tools/zelvano-serve/zelvano-serve")
ATTACK=$(realpath "$(dirname "$0")/attack-service.py")
WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null && wait "$SERVER_PID" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

win() { printf 'Z:%s' "${1//\//\\}"; }

# An instance directory with a share holding a.txt (5,000 bytes) and an upload directory.
make_instance() {
  local dir=$1
  mkdir -p "$dir/config" "$dir/log" "$dir/share" "$dir/upload"
  head -c 5000 /dev/urandom > "$dir/share/a.txt"
  # The slow downloads: ten streams per file and address are served, so they spread over files.
  for i in $(seq 0 7); do head -c 20000 /dev/urandom > "$dir/share/s$i.txt"; done
  python3 - "$dir/config/appconfig.xml" "$(win "$dir")\\upload\\" "$(win "$dir")\\share\\" <<'EOF'
import sys
path, upload, share = sys.argv[1:]
doc = """<?xml version="1.0" encoding="utf-8"?>
<Zelvano hashid="DCBCFDAE4EDD8F5F34A0D6FB99B6879B" >
<generic hashid="B2E922FEE75B844482C04C1CD819606A" minimize="1" start_trance="1" add_velk="1" write_single_log="1" need_login="0" zip_buf="0" start_service="1" use_udp="0" auto_update="1" update_split_date="5" >
</generic>
<server hashid="7EE3182CAE6828C6AFC16A507034E4A9" server_port="8088" conn_per_server="3" max_server_task="3" local_site_name="attack" udp_port="9000" default_user="0" listen_address="127.0.0.1" auto_update_udp="1" >
</server>
<share hashid="3C6AEFD69771A3CD1807173C90F9AE8F" download_dir="%s" upload_dir="%s" >
<share_dir hashid="243C3C90CE9359AA2557471F4AB89C64" name="share" full_path="%s" >
</share_dir>
</share>
<user hashid="BC912D67FFCEC6242A924A1C178DDFC4" >
</user>
</Zelvano>
""" % (upload, upload, share)
open(path, "w", newline="\r\n").write(doc)
EOF
}

# Starts zelvano-serve on the instance `dir` with descriptor limit `limit` (soft and hard); sets
# SERVER_PID, PORT and UDP_PORT.
start_server() {
  local dir=$1 limit=$2
  local out=$dir/serve.out
  prlimit --nofile="$limit:$limit" "$SERVE" "$dir" --port 0 --udp-port 0 > "$out" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    grep -q '^ready' "$out" 2> /dev/null && break
    sleep 0.1
  done
  PORT=$(awk '$1 == "port" { print $2 }' "$out")
  UDP_PORT=$(awk '$1 == "udp-port" { print $2 }' "$out")
}

stop_server() {
  kill "$SERVER_PID"
  wait "$SERVER_PID" || true
  SERVER_PID=
}

for run in "${RUNS[@]}"; do
  dir=$WORK/$run
  make_instance "$dir"
  file="$(win "$dir")\\share\\a.txt"
  echo "== $run"
  case $run in
    idle)
      start_server "$dir" 20000
      python3 "$ATTACK" hold "$SERVER_PID" "$PORT" 10000 100 idle 60 "$file"
      ;;
    slow)
      start_server "$dir" 20000
      python3 "$ATTACK" hold "$SERVER_PID" "$PORT" 4000 100 slow 60 "$file"
      ;;
    files)
      start_server "$dir" 1024
      python3 "$ATTACK" files "$SERVER_PID" "$PORT" 20000 ${FILES_SECONDS:-60} "$file" "$dir"
      ;;
    flood)
      start_server "$dir" 20000
      python3 "$ATTACK" discovery "$UDP_PORT" 100000 2000
      stop_server
      python3 "$ATTACK" log "$dir/log/Corvane.Log"
      continue
      ;;
    *)
      echo "unknown run $run" >&2
      exit 2
      ;;
  esac
  stop_server
done
