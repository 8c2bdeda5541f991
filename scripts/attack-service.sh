#!/usr/bin/env bash
# The long attack runs against one zelvano-serve on 127.0.0.1, each with a fresh instance:
#   idle   10,000 idle connections from 100 addresses, reopened as they close, 60 probes
#   slow   4,000 slow download connections (a byte every 3 s) from 100 addresses over 8 files, 60 probes
#   files  20,000 uploads of different small files from one address within a minute, at a 1,024
#          descriptor limit, 60 probes
#   flood  discovery requests from 2,000 source addresses as fast as they go for 8 s, an honest peer's
#          request once a second among them; the growth of the log
#   browse-log  BROWSE_COUNT (default 85,000) browses of the share list from 6 addresses; the size of
#          the log files after
#   browse-waves  browses of a 10,000-entry directory that are never read: 50 addresses x 3, a new
#          wave every 55 s, for 5 min; a probe every second
#   browse-one    the same from one address x 150
#   browse-64k    50 addresses x 3 against a 65,536-entry directory
#   uploads-4, uploads-5  4 and 5 addresses x 32 uploads announced and then silent, a new wave every
#          55 s for 5 min; an honest 10,000-byte upload from another address every second
#   announce-waves  4 waves, 55 s apart, of 100 addresses x 20 uploads (size 0xFFFFF000) announced at
#          once and then silent; a probe every second; the resident size 20 s after they are closed
#   announce-burst  18,000 uploads from 360 addresses announced at once and then silent for 60 s; a
#          probe every second; the empty files left in the upload directory
#   churn  CHURN_COUNT (default 19,000) idle connections, each from an address of its own, reopened as
#          they close, for 60 s, beside an honest download over 10 streams of a 16 MiB file
# ATTACK_SECONDS shortens the wave runs (default 300).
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
LIB=$(realpath "$(dirname "$0")/lib")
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
  python3 "$LIB/instance_config.py" "$dir/config/appconfig.xml" attack 1 0 "$(win "$dir")\\upload\\" \
    "$(win "$dir")\\upload\\" "$(win "$dir")\\share\\"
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
    browse-waves|browse-one|browse-64k)
      entries=10000
      [ "$run" = browse-64k ] && entries=65536
      mkdir -p "$dir/share/many"
      (cd "$dir/share/many" && seq -f 'entry-%06g.bin' 1 "$entries" | xargs touch)
      addresses=50 per=3
      [ "$run" = browse-one ] && addresses=1 per=150
      start_server "$dir" 20000
      python3 "$ATTACK" browse "$SERVER_PID" "$PORT" "$addresses" "$per" 55 "${ATTACK_SECONDS:-300}" \
        "$(win "$dir")\\share\\many\\" "$file"
      ;;
    uploads-4|uploads-5)
      start_server "$dir" 20000
      python3 "$ATTACK" uploads "$SERVER_PID" "$PORT" "${run#uploads-}" 32 55 "${ATTACK_SECONDS:-300}" "$file"
      ;;
    announce-waves|announce-burst)
      start_server "$dir" 20000
      if [ "$run" = announce-waves ]; then
        python3 "$ATTACK" announce "$SERVER_PID" "$PORT" 100 20 4 55 0xFFFFF000 "$file" "$dir/upload"
      else
        python3 "$ATTACK" announce "$SERVER_PID" "$PORT" 360 50 1 60 0xFFFFF000 "$file" "$dir/upload"
      fi
      ;;
    churn)
      head -c $((16 << 20)) /dev/urandom > "$dir/share/big.bin"
      start_server "$dir" 20000
      python3 "$ATTACK" churn "$SERVER_PID" "$PORT" "${CHURN_COUNT:-19000}" 60 "$(win "$dir")\\share\\big.bin" 4096
      ;;
    flood)
      start_server "$dir" 20000
      python3 "$ATTACK" discovery "$UDP_PORT" 8 2000
      stop_server
      python3 "$ATTACK" log "$dir/log/Corvane.Log"
      continue
      ;;
    browse-log)
      start_server "$dir" 20000
      python3 "$ATTACK" browses "$PORT" "${BROWSE_COUNT:-85000}" 6
      stop_server
      ls -l "$dir/log"
      echo "log_files_bytes $(cat "$dir"/log/* | wc -c)"
      continue
      ;;
    *)
      echo "unknown run $run" >&2
      exit 2
      ;;
  esac
  stop_server
done
