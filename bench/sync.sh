#!/usr/bin/env bash
# Morvex and Syncthing converging on the same data, side by side in one run:
# repetitions alternate between the two (M,S then S,M ...), every repetition
# on a fresh pair (fresh metadirs / Syncthing homes, a fresh B folder), and
# the output is a Markdown table of medians with ratios Morvex / Syncthing.
# A run with `perf record` attached to both Morvex services shows where the
# time goes.
#
# Usage (as root, from anywhere):
#   bench/sync.sh [--quick] [--datasets LIST] [--modes LIST] [--reps N]
#                 [--latency] [--references] [--work DIR] [--logs DIR]
#                 [--timeout S] [--no-perf]
#     --quick      small sizes and 2 repetitions, for a smoke run (minutes)
#     --datasets   comma-separated, from (default: small,large,medium,many,profile)
#                    small    10,000 files of 4 KiB in 100 folders   (quick: 1,000 in 10)
#                    large    one 1 GiB file                         (quick: 64 MiB)
#                    medium   100 files of 10 MiB                    (quick: 10)
#                    many     100,000 files of 100 B in 100 folders  (quick: 5,000 in 5)
#                    profile  20 files of 10 MiB, Morvex only, once, `perf
#                             record` with call graphs on both services
#                             during the transfer (timings include perf) (quick: 5)
#     --modes      comma-separated, from (default: both)
#                    start    A starts with the data: A's folder is full and
#                             indexed (scanned) and idle before B joins; the
#                             clock starts with B's side of the link (Morvex:
#                             B's sync-add and pass request; Syncthing: the
#                             folder added to B's config over REST)
#                    copy     copied in while both run: both sides linked and
#                             idle on empty folders; the clock starts with
#                             `cp -a` of the data from a staging folder on the
#                             same disk into A's folder
#     --reps N     repetitions per dataset and mode (default 3, quick 2)
#     --latency    also the change latency: in a linked pair holding the
#                  "small" data, one 4 KiB file of A is rewritten 10 times,
#                  each after a random pause of 0-2 s; the time until B's copy
#                  has the new content (polled every 20 ms): median and range,
#                  for Morvex, Syncthing with its defaults, and Syncthing
#                  with fsWatcherDelayS=1
#     --references also `cp -a` and `rsync -a` (daemon in A's namespace,
#                  client in B's) of each dataset, three runs each, against
#                  Morvex's "start" median
#     --work DIR   parent of the scratch folder (default /tmp); the data is
#                  deleted at the end. Needs about 4x the largest dataset.
#     --logs DIR   where the logs of every run, the perf reports, the tables
#                  (results.md) and the transcript are kept (default
#                  /tmp/morvex-bench-sync-logs-<time>)
#     --timeout S  give up on one convergence after S seconds (default 900, quick 120)
#     --no-perf    no profile even for "profile" (its row is still measured)
#   PROFILE_FILES=N  the "profile" dataset's number of 10 MiB files (default
#                  20, quick 5): 100 shows the steady state of a long transfer
#   PERF_CG=...    perf record's call-graph options (default
#                  "--call-graph dwarf,16384 -F 999": frame-pointer chains, -g,
#                  are garbage through Debian's stripped libcrypto, DWARF ones
#                  reach the exported BN_/EVP_ functions and morvex's callers)
#   BIN_DIR=...    where morvex, morvexctl and e2e_admin are (default build/bin);
#                  they are copied to the scratch folder first, so a rebuild
#                  during the run does not change them.
#   SYSTEMS="morvex ..."  run only these of morvex, baseline, syncthing (the
#                  per-run lines are what counts then; ratios need both)
#   BASELINE_BIN_DIR=...  the same three of an earlier build: its Morvex runs
#                  as a third system in every repetition (and in the change
#                  latency), and a before/after table compares the two builds
#                  measured in the same run.
#
# One run (one system, one mode, one repetition):
#   1. the data is written once per dataset into a staging folder; the
#      "start" mode's A folder is a `cp -a` of it, reused by later runs as
#      long as it lists exactly the staged tree (Syncthing's .stfolder marker
#      is removed after each of its runs);
#   2. Morvex: a service in each of two network namespaces (fresh metadirs),
#      paired and trusting, trees added and linked through e2e_admin; a pass
#      is requested again after 15 s without progress ("passes" column).
#      Syncthing (Debian's package): one instance in each namespace, a fresh
#      --home each, keys from `syncthing generate`, config.xml written before
#      start by bench/syncthing_config.py (peer at tcp://<its address>:22000,
#      no discovery, relays, NAT, usage or crash reporting, upgrades; normal
#      priority; the folder "bench" send-receive, shared both ways, with the
#      file watcher on at Syncthing's defaults: 10 s delay, rescan every
#      3600 s), REST on 127.0.0.1:8384 inside its namespace with a key set
#      here. It runs with --no-restart, which still keeps its monitor
#      process: a Syncthing side is the monitor and the program it runs;
#   3. the clock stops when B's folder lists every file with its size and
#      nothing else (no "*.~morvex" or ".syncthing.*.tmp" temporary files;
#      Syncthing's .stfolder is a folder and not counted); then both trees
#      are compared by checksums;
#   4. CPU: user+sys of each side's processes from /proc/PID/stat over the
#      measured span; peak RSS: VmHWM at the end of the span (the process's
#      whole life, so A's includes its indexing), summed over a side's
#      processes. The ratio uses the larger of A's and B's; beside it the
#      ratio against Syncthing's program alone, without its monitor.
#
# The network: two test hosts of tests/e2e/testhosts.py (held by
# bench/testnet.py): namespaces on a bridge that lives in a namespace of its
# own, 10.213.50.10 and .11; both systems use the same two hosts and the
# same veth/bridge path. Nothing runs in the machine's own namespace; every
# namespace, process and scratch file made here is removed at exit, also
# after a failure, Ctrl-C or SIGTERM (a script started in the background by
# a non-interactive shell ignores SIGINT: use SIGTERM). Caches are not
# dropped: the per-run table says how much of A's data was cached.
#
# Needs root, iproute2, sqlite3, jq, curl, coreutils, util-linux (fincore),
# syncthing, python3; rsync for --references; perf (linux-perf) for the
# profile. Missing Debian packages are installed.
set -euo pipefail

# ----- options -----

quick=0
datasets="small,large,medium,many,profile"
modes="start,copy"
reps=""
with_latency=0
with_references=0
work_parent=/tmp
logs=""
timeout=""
use_perf=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --datasets) datasets=$2; shift ;;
    --datasets=*) datasets=${1#*=} ;;
    --modes) modes=$2; shift ;;
    --modes=*) modes=${1#*=} ;;
    --reps) reps=$2; shift ;;
    --reps=*) reps=${1#*=} ;;
    --latency) with_latency=1 ;;
    --references) with_references=1 ;;
    --work) work_parent=$2; shift ;;
    --work=*) work_parent=${1#*=} ;;
    --logs) logs=$2; shift ;;
    --logs=*) logs=${1#*=} ;;
    --timeout) timeout=$2; shift ;;
    --timeout=*) timeout=${1#*=} ;;
    --no-perf) use_perf=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$timeout" ] || timeout=$(( quick ? 120 : 900 ))
[ -n "$reps" ] || reps=$(( quick ? 2 : 3 ))
[ -n "$logs" ] || logs=/tmp/morvex-bench-sync-logs-$(date +%Y%m%d-%H%M%S)
for d in ${datasets//,/ }; do
  case "$d" in small|large|medium|many|profile) ;; *) echo "unknown dataset: $d" >&2; exit 2 ;; esac
done
for m in ${modes//,/ }; do
  case "$m" in start|copy) ;; *) echo "unknown mode: $m" >&2; exit 2 ;; esac
done
case "$reps" in ''|*[!0-9]*|0) echo "--reps needs a positive number" >&2; exit 2 ;; esac
if [ "$(id -u)" -ne 0 ]; then echo "needs root (network namespaces)" >&2; exit 2; fi

# ----- packages -----

packages=(syncthing curl sqlite3 jq iproute2 util-linux procps python3)
[ "$with_references" = 1 ] && packages+=(rsync)
[ "$use_perf" = 1 ] && packages+=(linux-perf)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run on the machine holds the lock for a while: wait for it.
  apt-get -o DPkg::Lock::Timeout=300 update -qq
  apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi
if [ "$use_perf" = 1 ] && ! command -v perf > /dev/null; then
  echo "perf is not available: the profile run reports the user/sys split only"
  use_perf=0
fi

# ----- state and cleanup -----

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src_bin=$(cd "${BIN_DIR:-$repo/build/bin}" && pwd)
base_src_bin=""
[ -n "${BASELINE_BIN_DIR:-}" ] && base_src_bin=$(cd "$BASELINE_BIN_DIR" && pwd)
mkdir -p "$work_parent" "$logs"
work=$(mktemp -d "$work_parent/morvex-bench-sync-XXXXXX")
subnet=10.213.50
ns_a=""; ns_b=""; addr_a=""; addr_b=""   # set by build_network
rsync_port=8873
ref_runs=3      # runs of each reference; the median counts
net_pid=""      # the holder of the test hosts (bench/testnet.py)
pids=()         # processes started here and maybe still running
transcript="$logs/transcript.txt"
: > "$transcript"

note() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*" | tee -a "$transcript" >&2; }

stop_pid() {  # SIGTERM (or $2), up to 5 s (or $3), then SIGKILL; only processes started here
  local pid=$1 sig=${2:-TERM} grace=${3:-5} i
  kill -0 "$pid" 2> /dev/null || { wait "$pid" 2> /dev/null || true; return 0; }
  kill -"$sig" "$pid" 2> /dev/null || true
  for ((i = 0; i < grace * 10; i++)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    note "process $pid still running $grace s after SIG$sig: SIGKILL"
    kill -KILL "$pid" 2> /dev/null || true
  fi
  wait "$pid" 2> /dev/null || true
}

forget_pid() {
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}

cleanup() {
  local status=$? p n
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do stop_pid "$p"; done
  # The services are gone; the holder deletes the namespaces on SIGTERM.
  if [ -n "$net_pid" ]; then kill -TERM "$net_pid" 2> /dev/null || true; wait "$net_pid" 2> /dev/null || true; fi
  rm -rf "$work"
  echo "logs kept in $logs" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ----- network -----

# The hosts come from the end-to-end harness (tests/e2e/testhosts.py), held
# open by bench/testnet.py until it gets SIGTERM (or its input closes): two
# namespaces on a bridge in a namespace of its own.
build_network() {
  local line netns address
  coproc NET { exec python3 "$repo/bench/testnet.py" 2 "$subnet" 2>> "$transcript"; }
  net_pid=$NET_PID
  local hosts=()
  while read -r -u "${NET[0]}" line; do
    [ "$line" = ready ] && break
    hosts+=("$line")
  done
  if [ "${#hosts[@]}" -ne 2 ]; then note "the test hosts did not come up (see $transcript)"; exit 1; fi
  read -r ns_a addr_a <<< "${hosts[0]}"
  read -r ns_b addr_b <<< "${hosts[1]}"
  note "test hosts $ns_a ($addr_a) and $ns_b ($addr_b)"
}

# ----- small tools -----

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0 && a != "-") printf "%.2f", a / b; else printf "-" }'; }
tck=$(getconf CLK_TCK)
cpu_ticks() {  # "user system" ticks of a process (all its threads)
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12, $13 }'
}
side_pids() {  # a process and its children: Syncthing's monitor runs the program as a child
  echo "$1" $(ps -o pid= --ppid "$1" 2> /dev/null)
}
side_ticks() {  # "user system" ticks summed over PIDS...
  local p
  for p in "$@"; do cpu_ticks "$p" 2> /dev/null || true; done | awk '{ u += $1; s += $2 } END { print u + 0, s + 0 }'
}
side_hwm() {  # VmHWM in KiB summed over PIDS..., and the largest single one
  local p
  for p in "$@"; do awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2> /dev/null || true; done |
    awk '{ s += $1; if ($1 > m) m = $1 } END { print s + 0, m + 0 }'
}
cpu_total_ticks() { side_ticks $(side_pids "$1") | awk '{ print $1 + $2 }'; }
ticks_s() { awk -v t="$1" -v k="$tck" 'BEGIN { printf "%.2f", t / k }'; }

listing() {  # "size path" of every regular file under $1, sorted
  (cd "$1" && find . -type f -printf '%s %P\n' | LC_ALL=C sort)
}
tree_sum() {  # one checksum over the sorted per-file sha1 list of a tree
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum | sha1sum | cut -d' ' -f1)
}
cached_pct() {  # share of a tree's bytes in the page cache, in percent
  (cd "$1" && find . -type f -print0 | xargs -0 -r fincore -b -n -r -o RES,SIZE) |
    awk '{ r += ($1 < $2 ? $1 : $2); s += $2 } END { if (s > 0) printf "%.0f", 100 * r / s; else print "?" }'
}
bytes_under() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# ----- data -----

# make_data DIR KIND: random content. One random blob per folder is cut into
# files with split(1): no process per file.
make_data() {
  local dir=$1 kind=$2 folders per size d
  mkdir -p "$dir"
  case "$kind" in
    small)
      if [ "$quick" = 1 ]; then folders=10; else folders=100; fi
      per=100; size=4096
      for ((d = 0; d < folders; d++)); do
        mkdir -p "$dir/d$d"
        head -c $((per * size)) /dev/urandom | (cd "$dir/d$d" && split -b "$size" -a 3 -d - f)
      done ;;
    large)
      if [ "$quick" = 1 ]; then size=64; else size=1024; fi
      head -c $((size * 1024 * 1024)) /dev/urandom > "$dir/big.bin" ;;
    medium|profile)
      if [ "$kind" = medium ]; then per=$(( quick ? 10 : 100 )); else per=${PROFILE_FILES:-$(( quick ? 5 : 20 ))}; fi
      mkdir -p "$dir/m"
      head -c $((per * 10 * 1024 * 1024)) /dev/urandom | (cd "$dir/m" && split -b 10M -a 3 -d - chunk)
      ;;
    many)
      if [ "$quick" = 1 ]; then folders=5; else folders=100; fi
      per=1000; size=100
      for ((d = 0; d < folders; d++)); do
        mkdir -p "$dir/d$d"
        head -c $((per * size)) /dev/urandom | (cd "$dir/d$d" && split -b "$size" -a 3 -d - f)
      done ;;
  esac
  sync
}

describe() {
  case "$1" in
    small) if [ "$quick" = 1 ]; then echo "1,000 x 4 KiB"; else echo "10,000 x 4 KiB"; fi ;;
    large) if [ "$quick" = 1 ]; then echo "1 x 64 MiB"; else echo "1 x 1 GiB"; fi ;;
    medium) if [ "$quick" = 1 ]; then echo "10 x 10 MiB"; else echo "100 x 10 MiB"; fi ;;
    many) if [ "$quick" = 1 ]; then echo "5,000 x 100 B"; else echo "100,000 x 100 B"; fi ;;
    profile) if [ -n "${PROFILE_FILES:-}" ]; then echo "$PROFILE_FILES x 10 MiB +perf"; elif [ "$quick" = 1 ]; then echo "5 x 10 MiB +perf"; else echo "20 x 10 MiB +perf"; fi ;;
  esac
}

# ----- references -----

rsync_pid=""
start_rsyncd() {  # serves $1 as module "bench" from A's namespace
  local dir=$1 conf=$work/rsyncd.conf i
  cat > "$conf" <<EOF
port = $rsync_port
address = $addr_a
use chroot = no
pid file = $work/rsyncd.pid
log file = $work/rsyncd.log
[bench]
  path = $dir
  read only = yes
  uid = root
  gid = root
EOF
  rm -f "$work/rsyncd.pid"
  # `ip netns exec` execs rsync: $! is the daemon itself.
  ip netns exec "$ns_a" rsync --daemon --no-detach --config="$conf" < /dev/null >> "$work/rsyncd.out" 2>&1 &
  rsync_pid=$!
  pids+=("$rsync_pid")
  for ((i = 0; i < 100; i++)); do
    if ip netns exec "$ns_b" rsync "rsync://$addr_a:$rsync_port/" 2> /dev/null | grep -q '^bench'; then return 0; fi
    sleep 0.1
  done
  note "rsync daemon did not answer"; cat "$work/rsyncd.out" "$work/rsyncd.log" 2> /dev/null >&2 || true
  return 1
}

stop_rsyncd() {
  [ -n "$rsync_pid" ] || return 0
  stop_pid "$rsync_pid"; forget_pid "$rsync_pid"; rsync_pid=""
}

# ----- services -----

declare -A svc_pid svc_meta svc_uuid svc_ns
bin=$work/bin

start_service() {  # start_service LABEL NS NAME METADIR
  local label=$1 ns=$2 name=$3 meta=$4 i
  mkdir -p "$meta"
  XDG_CONFIG_HOME="$meta/config" ip netns exec "$ns" "$bin/morvex" --headless -t benchpass -n "$name" -m "$meta" \
    < /dev/null > "$meta/service.out" 2>&1 &
  svc_pid[$label]=$!
  svc_meta[$label]=$meta
  svc_ns[$label]=$ns
  pids+=("${svc_pid[$label]}")
  for ((i = 0; i < 150; i++)); do
    if ! kill -0 "${svc_pid[$label]}" 2> /dev/null; then
      note "service $name exited:"; tail -20 "$meta/service.out" >&2; return 1
    fi
    if cat "$meta"/Morvex/Morvex*.log* 2> /dev/null | grep -q "Morvex is running"; then break; fi
    sleep 0.1
  done
  if ((i == 150)); then note "service $name not running within 15 s"; tail -20 "$meta/service.out" >&2; return 1; fi
  if [ "$(readlink "/proc/${svc_pid[$label]}/exe")" != "$bin/morvex" ]; then
    note "PID ${svc_pid[$label]} is not the service"; return 1
  fi
  for ((i = 0; i < 50; i++)); do
    svc_uuid[$label]=$(ctl "$label" --json id 2> /dev/null | jq -r .uuid 2> /dev/null || true)
    [ -n "${svc_uuid[$label]}" ] && [ "${svc_uuid[$label]}" != null ] && return 0
    sleep 0.1
  done
  note "service $name does not answer id"; return 1
}

stop_service() {
  local label=$1
  [ -n "${svc_pid[$label]:-}" ] || return 0
  stop_pid "${svc_pid[$label]}"; forget_pid "${svc_pid[$label]}"; svc_pid[$label]=""
}

ctl() {  # ctl LABEL ARGS...: morvexctl against that service, in its namespace
  local label=$1; shift
  timeout 10 ip netns exec "${svc_ns[$label]}" "$bin/morvexctl" -m "${svc_meta[$label]}" "$@"
}

admin() {  # admin LABEL ARGS...: e2e_admin against that service
  local label=$1 out; shift
  if ! out=$(timeout 10 ip netns exec "${svc_ns[$label]}" "$bin/e2e_admin" "${svc_meta[$label]}" "$@" 2>&1); then
    note "e2e_admin $* on $label failed: $out"; return 1
  fi
}

# wait_entry LABEL OTHER JQ-CONDITION SECONDS: until LABEL lists OTHER so
wait_entry() {
  local label=$1 other=$2 cond=$3 limit=$4 end
  end=$(awk -v n="$(now)" -v l="$limit" 'BEGIN { printf "%.3f", n + l }')
  while :; do
    if ctl "$label" --json devices 2> /dev/null |
        jq -e --arg u "${svc_uuid[$other]}" ".[] | select(.uuid == \$u) | select($cond)" > /dev/null 2>&1; then
      return 0
    fi
    if awk -v n="$(now)" -v e="$end" 'BEGIN { exit !(n > e) }'; then
      note "$label does not list $other with $cond within $limit s"; return 1
    fi
    sleep 0.2
  done
}

pair_services() {
  wait_entry a b '.online == true' 20
  wait_entry b a '.online == true' 20
  ctl a trust request bravo > /dev/null
  wait_entry a b '.pair == "WAIT"' 10
  wait_entry b a '.pair == "ACK"' 10
  ctl b trust accept alpha > /dev/null
  wait_entry a b '.pair == "PAIR" and .trusted == true' 10
  wait_entry b a '.pair == "PAIR" and .trusted == true' 10
}

indexed_files() {  # indexed_files LABEL TREE_UUID: File rows with status 1 of that tree
  sqlite3 -readonly -cmd '.timeout 2000' "${svc_meta[$1]}/Morvex/Morvex.db" \
    "select count(*) from File f join Tree t on f.tree_id = t.id where t.tree_uuid = '$2' and f.type = 0 and f.status = 1" \
    2> /dev/null || echo 0
}

wait_idle() {  # wait_idle PID MAX_S: until the process (and its children) used < 2 ticks in one second
  local pid=$1 limit=$2 i before after
  for ((i = 0; i < limit; i++)); do
    before=$(cpu_total_ticks "$pid")
    sleep 1
    after=$(cpu_total_ticks "$pid")
    ((after - before < 2)) && return 0
  done
  note "process $pid still busy after $limit s"
}

keep_logs() {  # keep_logs DIR: the services' logs into DIR/a and DIR/b
  local label dest
  for label in a b; do
    dest=$1/$label
    mkdir -p "$dest"
    cp -a "${svc_meta[$label]}/service.out" "${svc_meta[$label]}"/Morvex/Morvex*.log* "$dest/" 2> /dev/null || true
  done
}

b_phases() {  # b_phases DIR: from B's log kept in DIR, the pass request to the first and last file put in place
  cat "$1/b"/Morvex*.log* 2> /dev/null | awk '
    function t(    x) { split($2, x, ":"); return x[1] * 3600 + x[2] * 60 + x[3] }
    /Issuing SyncOnce/ { if (issued == "") issued = t(); passes++ }
    /\[Rename/ { if (first == "") first = t(); last = t(); renamed++ }
    END {
      if (issued == "") { print "no pass in the log"; exit }
      printf "passes issued %d, files put in place %d, first +%.2f s, last +%.2f s after the first pass was issued",
        passes, renamed, first - issued, last - issued
    }'
}

error_summary() {  # error_summary DIR: "errorsA/errorsB timeoutsA/timeoutsB" of the logs kept in DIR
  local dir=$1 ea eb ta tb
  ea=$(cat "$dir/a"/Morvex*.log* 2> /dev/null | grep -c '^E[0-9]' || true)
  eb=$(cat "$dir/b"/Morvex*.log* 2> /dev/null | grep -c '^E[0-9]' || true)
  ta=$(cat "$dir/a"/Morvex*.log* 2> /dev/null | grep -c 'Timeout Occurs' || true)
  tb=$(cat "$dir/b"/Morvex*.log* 2> /dev/null | grep -c 'Timeout Occurs' || true)
  echo "$ea/$eb $ta/$tb"
}

# ----- profile -----

perf_pids=()
start_perf() {
  local label
  perf_pids=()
  for label in a b; do
    perf record ${PERF_CG:---call-graph dwarf,16384 -F 999} -o "$work/perf-$label.data" -p "${svc_pid[$label]}" > "$work/perf-$label.out" 2>&1 &
    perf_pids+=($!); pids+=($!)
  done
  sleep 0.5  # perf attaches
}
stop_perf() {
  local p
  for p in "${perf_pids[@]}"; do stop_pid "$p" INT 60; forget_pid "$p"; done
  perf_pids=()
  mkdir -p "$logs/profile"
  cp "$work"/perf-?.data "$logs/profile/" 2> /dev/null || true
}

# Self time of one service, three ways: perf report's top symbols; by family
# (RSA/bignum, AES, SHA-1, MD5, memcpy, SQLite, kernel, ...), where a sample
# in Debian's stripped libcrypto is named after the first frame up its call
# chain that says what it is (BN_*, EVP_Encrypt*, RsaKey::Sign, GetSha1, Md5,
# ...); and by the innermost morvex function on the chain.
perf_summary() {
  local label=$1 data=$work/perf-$label.data report=$logs/profile/perf-$label.txt
  if [ ! -s "$data" ]; then echo "  (no perf data for $label: $(tail -2 "$work/perf-$label.out" | tr '\n' ' '))"; return; fi
  perf report -i "$data" --stdio --no-children --sort dso,symbol -g none --percent-limit 0.05 2> /dev/null > "$report" || true
  perf report -i "$data" --stdio --no-children --percent-limit 1 2> /dev/null > "$logs/profile/perf-$label-callgraph.txt" || true
  perf script -i "$data" -F comm,tid,ip,sym,dso 2> /dev/null > "$work/perf-$label.script" || true
  echo "  samples: $(grep -m1 '^# Samples' "$report" | sed 's/^# //')"
  echo "  top symbols (perf report --stdio --no-children --sort dso,symbol, self %):"
  grep -v '^#' "$report" | grep '%' | awk 'NR <= 15 { printf "    %7s  %-18s %s %s\n", $1, $2, $3, $4 }' || true
  awk -v out="$work/perf-$label.callers" '
    function family(    i, s, leaf) {
      leaf = tolower(sym[1] " " dso[1])
      if (dso[1] ~ /kernel/) return "kernel (syscalls: network, file I/O, page faults)"
      if (dso[1] ~ /libcrypto/ || leaf ~ /rsakey|aescipher|md5|sha1/) {
        for (i = 1; i <= n; i++) {
          s = tolower(sym[i])
          if (s ~ /md5/) return "MD5"
          if (s ~ /sha1|getsha1/) return "SHA-1"
          if (s ~ /rsakey|rsaoperation|^bn_|rsa_|evp_pkey_sign|evp_pkey_encrypt|evp_pkey_decrypt/) return "RSA / bignum"
          if (s ~ /aescipher|aesni|^aes_|evp_cipher|evp_encrypt|evp_decrypt/) return "AES"
        }
        return "libcrypto (other)"
      }
      if (leaf ~ /mem(cpy|move|set|cmp)/) return "memcpy / memmove / memset"
      if (dso[1] ~ /sqlite/) return "SQLite"
      if (dso[1] ~ /zmq/) return "ZeroMQ"
      if (dso[1] ~ /protobuf/) return "protobuf"
      if (dso[1] ~ /libstdc/) return "libstdc++"
      if (dso[1] ~ /libc\.so|ld-linux/) return "libc (other)"
      if (dso[1] ~ /morvex/) return "morvex (own code)"
      return "other: " dso[1]
    }
    function caller(    i, s) {
      for (i = 1; i <= n; i++) if (dso[i] ~ /\/morvex$/ && sym[i] ~ /^morvex::/) {
        s = sym[i]; sub(/\+0x[0-9a-f]+$/, "", s)
        gsub(/\(anonymous namespace\)/, "{anon}", s); sub(/\(.*$/, "", s)
        return s
      }
      return "(no morvex:: frame)"
    }
    function flush(    i) {
      # An inlined frame belongs to the object of the frame after it.
      for (i = n - 1; i >= 1; i--) if (dso[i] == "inlined") dso[i] = dso[i + 1]
      if (n > 0) { fam[family()]++; who[caller()]++; total++ }
      n = 0
    }
    /^[^ \t]/ { flush(); next }
    /^[ \t]*$/ { flush(); next }
    {
      line = $0; sub(/^[ \t]+/, "", line)
      sp = index(line, " "); rest = substr(line, sp + 1)
      d = ""
      if (match(rest, / \([^()]*\)$/)) { d = substr(rest, RSTART + 2, RLENGTH - 3); rest = substr(rest, 1, RSTART - 1) }
      n++; sym[n] = rest; dso[n] = d
    }
    END {
      flush()
      for (f in fam) printf "    %6.2f%%  %s\n", 100 * fam[f] / total, f
      for (w in who) printf "    %6.2f%%  %s\n", 100 * who[w] / total, w > out
    }' "$work/perf-$label.script" > "$work/perf-$label.families" || true
  echo "  by family (self time; libcrypto samples named by their call chain):"
  sort -rn -k1 "$work/perf-$label.families" || true
  echo "  by innermost morvex function on the call chain (top 12):"
  sort -rn -k1 "$work/perf-$label.callers" 2> /dev/null | awk 'NR <= 12' || true
}

# ----- Syncthing -----

declare -A st_pid st_home st_ns st_id
st_key=bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
st_folder=bench   # the folder id bench/syncthing_config.py writes

st_api() {  # st_api LABEL METHOD PATH [BODY]: one REST call inside that side's namespace
  local label=$1 method=$2 path=$3 body=${4:-}
  if [ -n "$body" ]; then
    timeout 15 ip netns exec "${st_ns[$label]}" curl -sf -X "$method" -H "X-API-Key: $st_key" \
      -H 'Content-Type: application/json' --data-binary "$body" "http://127.0.0.1:8384$path"
  else
    timeout 15 ip netns exec "${st_ns[$label]}" curl -sf -X "$method" -H "X-API-Key: $st_key" "http://127.0.0.1:8384$path"
  fi
}

st_generate() {  # st_generate LABEL NS HOME: keys and a default config; sets st_id[LABEL]
  local label=$1 ns=$2 home=$3
  mkdir -p "$home"
  st_ns[$label]=$ns; st_home[$label]=$home
  ip netns exec "$ns" syncthing generate --home="$home" --no-default-folder < /dev/null > "$home/generate.out" 2>&1
  st_id[$label]=$(sed -n 's/^.*Device ID: *//p' "$home/generate.out" | head -1)
  [ -n "${st_id[$label]}" ] || { note "syncthing generate gave no device ID: $(tail -3 "$home/generate.out")"; return 1; }
}

st_configure() {  # st_configure LABEL NAME OWN_ADDR PEER_LABEL PEER_ADDR [FOLDER [WATCH_DELAY_S]]
  local label=$1 name=$2 own=$3 peer=$4 peer_addr=$5
  shift 5
  python3 "$repo/bench/syncthing_config.py" "${st_home[$label]}" "$name" "$own" "$st_key" "${st_id[$peer]}" "$peer_addr" "$@"
}

st_start() {  # st_start LABEL: the monitor and its child, REST answering
  local label=$1 home=${st_home[$1]} i exe
  STNORESTART=1 STNOUPGRADE=1 ip netns exec "${st_ns[$label]}" syncthing serve --home="$home" \
    --no-browser --no-restart --no-upgrade --no-default-folder < /dev/null > "$home/syncthing.out" 2>&1 &
  st_pid[$label]=$!
  pids+=("${st_pid[$label]}")
  for ((i = 0; i < 150; i++)); do
    if ! kill -0 "${st_pid[$label]}" 2> /dev/null; then
      note "syncthing $label exited:"; tail -20 "$home/syncthing.out" >&2; return 1
    fi
    st_api "$label" GET /rest/system/ping 2> /dev/null | grep -q pong && break
    sleep 0.1
  done
  if ((i == 150)); then note "syncthing $label does not answer REST within 15 s"; tail -20 "$home/syncthing.out" >&2; return 1; fi
  exe=$(readlink "/proc/${st_pid[$label]}/exe")
  case "$exe" in */syncthing) ;; *) note "PID ${st_pid[$label]} is $exe, not syncthing"; return 1 ;; esac
}

st_stop() {
  local label=$1
  [ -n "${st_pid[$label]:-}" ] || return 0
  stop_pid "${st_pid[$label]}"; forget_pid "${st_pid[$label]}"; st_pid[$label]=""
}

st_wait() {  # st_wait LABEL WHAT JQ-CONDITION SECONDS: until GET WHAT satisfies the condition
  local label=$1 what=$2 cond=$3 limit=$4 end
  end=$(awk -v n="$(now)" -v l="$limit" 'BEGIN { printf "%.3f", n + l }')
  while :; do
    if st_api "$label" GET "$what" 2> /dev/null | jq -e "$cond" > /dev/null 2>&1; then return 0; fi
    if awk -v n="$(now)" -v e="$end" 'BEGIN { exit !(n > e) }'; then
      note "syncthing $label: $what not $cond within $limit s"; return 1
    fi
    sleep 0.2
  done
}

st_wait_connected() {  # st_wait_connected LABEL PEER
  st_wait "$1" /rest/system/connections ".connections[\"${st_id[$2]}\"].connected == true" 60
}

st_wait_scanned() {  # st_wait_scanned LABEL FILES SECONDS: the folder idle with FILES local files
  st_wait "$1" "/rest/db/status?folder=$st_folder" ".state == \"idle\" and .localFiles == $2" "$3"
}

st_share() {  # st_share LABEL PATH PEER: adds the folder to LABEL's running config, from its own defaults
  local label=$1 path=$2 peer=$3 body
  body=$(st_api "$label" GET /rest/config/defaults/folder |
    jq -c --arg id "$st_folder" --arg p "$path" --arg me "${st_id[$label]}" --arg peer "${st_id[$peer]}" \
      '.id = $id | .label = $id | .path = $p | .type = "sendreceive" | .fsWatcherEnabled = true
       | .devices = [{deviceID: $me, introducedBy: "", encryptionPassword: ""},
                     {deviceID: $peer, introducedBy: "", encryptionPassword: ""}]')
  st_api "$label" POST /rest/config/folders "$body" > /dev/null
}

# ----- one run -----

# What one run leaves for the tables: wall s, CPU s of A and B, peak RSS KiB
# of A and B, passes, state ("ok", "TIMEOUT", "+DIFF"), cached share of A.
# A side is the process and its children (Syncthing: the monitor and the
# program it runs; its --no-restart keeps the monitor). RSS: the sum over a
# side's processes (r_rss_*) and its largest process alone (r_rss_main_*).
r_wall=""; r_cpu_a=""; r_cpu_b=""; r_rss_a=""; r_rss_b=""; r_rss_main_a=""; r_rss_main_b=""
r_passes=""; r_state=""; r_cached=""; r_split=""
m_ca0=""; m_cb0=""; m_pa=""; m_pb=""

measure_begin() {  # measure_begin PID_A PID_B
  m_pa=$(side_pids "$1"); m_pb=$(side_pids "$2")
  m_ca0=$(side_ticks $m_pa); m_cb0=$(side_ticks $m_pb)
}

measure_end() {
  local ca1 cb1 ua sa ub sb ua1 sa1 ub1 sb1
  ca1=$(side_ticks $m_pa); cb1=$(side_ticks $m_pb)
  read -r ua sa <<< "$m_ca0"; read -r ua1 sa1 <<< "$ca1"
  read -r ub sb <<< "$m_cb0"; read -r ub1 sb1 <<< "$cb1"
  r_cpu_a=$(ticks_s $((ua1 - ua + sa1 - sa))); r_cpu_b=$(ticks_s $((ub1 - ub + sb1 - sb)))
  r_split="A user $(ticks_s $((ua1 - ua))) sys $(ticks_s $((sa1 - sa))); B user $(ticks_s $((ub1 - ub))) sys $(ticks_s $((sb1 - sb)))"
  read -r r_rss_a r_rss_main_a <<< "$(side_hwm $m_pa)"
  read -r r_rss_b r_rss_main_b <<< "$(side_hwm $m_pb)"
}

# wait_converged B EXPECT T0 NUDGE: until B's folder lists exactly EXPECT
# (or the timeout); NUDGE is a command run after 15 s without progress, or
# "". Sets r_wall, r_passes, r_state.
wait_converged() {
  local b=$1 expect=$2 t0=$3 nudge=$4 last="" last_change=$3 got t1 l0 pause
  r_passes=1; r_state=ok
  while :; do
    l0=$(now)
    # One walk per poll: the listing is both the test and the progress mark.
    listing "$b" > "$work/now.list" 2> /dev/null || true
    t1=$(now)
    if cmp -s "$work/now.list" "$expect"; then break; fi
    got=$(cksum < "$work/now.list")
    if [ "$got" != "$last" ]; then last=$got; last_change=$t1; fi
    if awk -v n="$t1" -v s="$t0" -v l="$timeout" 'BEGIN { exit !(n - s > l) }'; then
      r_state=TIMEOUT; note "no convergence within $timeout s"; break
    fi
    if [ -n "$nudge" ] && awk -v n="$t1" -v c="$last_change" 'BEGIN { exit !(n - c > 15) }'; then
      note "no progress for 15 s: another pass"
      $nudge || true
      r_passes=$((r_passes + 1)); last_change=$t1
    fi
    # A walk of a big tree costs CPU both systems need: poll no more often
    # than the walk takes.
    pause=$(awk -v a="$l0" -v b="$t1" 'BEGIN { d = b - a; printf "%.2f", (d > 0.2 ? d : 0.2) }')
    sleep "$pause"
  done
  r_wall=$(minus "$t1" "$t0")
  [ "$r_state" = TIMEOUT ] && r_wall=">$timeout"
  return 0
}

# The data: staged once per dataset; the "start" mode's A folder is a copy
# that later runs reuse while it lists exactly the staged tree.
full_listing() {  # every entry under $1 with its type (and a file's size), sorted
  (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %s %P\n' \) -o \( ! -type f -printf '%y %P\n' \) | LC_ALL=C sort)
}

ensure_alpha() {  # ensure_alpha DIR: DIR/alpha is an unchanged copy of DIR/staging
  local dir=$1
  rm -rf "$dir/alpha/.stfolder"
  if [ -d "$dir/alpha" ] && full_listing "$dir/alpha" | cmp -s - "$dir/staging.full"; then return 0; fi
  rm -rf "$dir/alpha"; cp -a "$dir/staging" "$dir/alpha"; sync
}

morvex_nudge_tree_b=""; morvex_nudge_tree_a=""
morvex_nudge() { admin b sync-once "$morvex_nudge_tree_b" "$morvex_nudge_tree_a"; }

morvex_run() {  # morvex_run DS MODE A B RUNDIR KEEP [PERF]
  local ds=$1 mode=$2 a=$3 b=$4 run=$5 log_dir=$6 perf=${7:-0} sync_uuid tree_a tree_b n idx0 t0 files
  files=$(wc -l < "$run/../expect.list")
  start_service a "$ns_a" alpha "$run/meta-a"
  start_service b "$ns_b" bravo "$run/meta-b"
  pair_services
  sync_uuid=$(cat /proc/sys/kernel/random/uuid)
  tree_a=$(cat /proc/sys/kernel/random/uuid)
  tree_b=$(cat /proc/sys/kernel/random/uuid)
  morvex_nudge_tree_a=$tree_a; morvex_nudge_tree_b=$tree_b
  idx0=$(now)
  admin a tree-add "$sync_uuid" "$tree_a" "$a"
  if [ "$mode" = start ]; then
    while :; do
      n=$(indexed_files a "$tree_a")
      ((n >= files)) && break
      if awk -v n="$(now)" -v s="$idx0" -v l="$timeout" 'BEGIN { exit !(n - s > l) }'; then
        note "A indexed only $n of $files files in $timeout s"; break
      fi
      sleep 0.2
    done
    wait_idle "${svc_pid[a]}" 30
    note "morvex A indexed $n files in $(minus "$(now)" "$idx0") s"
  fi
  admin b tree-add "$sync_uuid" "$tree_b" "$b"
  admin a sync-add "$tree_a" "$sync_uuid" "$tree_b" "$b" "${svc_uuid[b]}"
  if [ "$mode" = copy ]; then
    admin b sync-add "$tree_b" "$sync_uuid" "$tree_a" "$a" "${svc_uuid[a]}"
    wait_idle "${svc_pid[a]}" 10
  fi
  wait_idle "${svc_pid[b]}" 10
  sync
  r_cached=$( [ "$mode" = start ] && cached_pct "$a" || cached_pct "$run/../staging")
  [ "$perf" = 1 ] && start_perf
  measure_begin "${svc_pid[a]}" "${svc_pid[b]}"
  t0=$(now)
  if [ "$mode" = start ]; then
    admin b sync-add "$tree_b" "$sync_uuid" "$tree_a" "$a" "${svc_uuid[a]}"
    admin b sync-once "$tree_b" "$tree_a"
  else
    cp -a "$run/../staging/." "$a/"
    note "cp -a into A's folder took $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s"
  fi
  wait_converged "$b" "$run/../expect.list" "$t0" morvex_nudge
  measure_end
  [ "$perf" = 1 ] && stop_perf
  stop_service a; stop_service b
  keep_logs "$log_dir"
  r_errors=$(error_summary "$log_dir")
  note "morvex B's log: $(b_phases "$log_dir"); ERROR lines A/B, 'Timeout Occurs' A/B: $r_errors"
}

st_run() {  # st_run DS MODE A B RUNDIR KEEP
  local ds=$1 mode=$2 a=$3 b=$4 run=$5 log_dir=$6 files t0
  files=$(wc -l < "$run/../expect.list")
  st_generate a "$ns_a" "$run/st-a"
  st_generate b "$ns_b" "$run/st-b"
  st_configure a alpha "$addr_a" b "$addr_b" "$a"
  if [ "$mode" = copy ]; then st_configure b bravo "$addr_b" a "$addr_a" "$b"; else st_configure b bravo "$addr_b" a "$addr_a"; fi
  # A first, listening, so that B's first dial at its start finds it.
  st_start a
  st_start b
  st_wait_connected a b
  st_wait_connected b a
  if [ "$mode" = start ]; then
    st_wait_scanned a "$files" "$timeout"
  else
    st_wait_scanned a 0 60
    st_wait_scanned b 0 60
  fi
  wait_idle "${st_pid[a]}" 30
  wait_idle "${st_pid[b]}" 10
  sync
  r_cached=$( [ "$mode" = start ] && cached_pct "$a" || cached_pct "$run/../staging")
  measure_begin "${st_pid[a]}" "${st_pid[b]}"
  t0=$(now)
  if [ "$mode" = start ]; then
    st_share b "$b" a
  else
    cp -a "$run/../staging/." "$a/"
    note "cp -a into A's folder took $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s"
  fi
  wait_converged "$b" "$run/../expect.list" "$t0" ""
  measure_end
  st_stop a; st_stop b
  mkdir -p "$log_dir"
  cp -a "$run/st-a/syncthing.out" "$log_dir/a.out" 2> /dev/null || true
  cp -a "$run/st-b/syncthing.out" "$log_dir/b.out" 2> /dev/null || true
  cp -a "$run/st-a/config.xml" "$log_dir/a-config.xml" 2> /dev/null || true
  cp -a "$run/st-b/config.xml" "$log_dir/b-config.xml" 2> /dev/null || true
  r_errors="-"
}

# ----- results -----

declare -A res      # "DS|MODE|SYS|FIELD" -> one value per repetition, space-separated
run_rows=()         # Markdown rows of the per-run table
record() { local k="$1|$2|$3|$4"; res[$k]="${res[$k]:-}${res[$k]:+ }$5"; }
values() { echo "${res["$1|$2|$3|$4"]:-}"; }

one_run() {  # one_run DS MODE SYS REP
  local ds=$1 mode=$2 sys=$3 rep=$4 dir=$work/$1 run a b log_dir sum
  run=$dir/run; log_dir=$logs/$ds/$mode-$sys-$rep
  rm -rf "$run"; mkdir -p "$run" "$log_dir"
  if [ "$mode" = start ]; then ensure_alpha "$dir"; a=$dir/alpha; else a=$run/alpha; mkdir -p "$a"; fi
  b=$run/bravo; mkdir -p "$b"
  note "-- $ds ($(describe "$ds")), $mode, $sys, repetition $rep"
  r_errors="-"
  case "$sys" in
    morvex) morvex_run "$ds" "$mode" "$a" "$b" "$run" "$log_dir" "$([ "$ds" = profile ] && echo "$use_perf" || echo 0)" ;;
    baseline) bin=$base_bin; morvex_run "$ds" "$mode" "$a" "$b" "$run" "$log_dir" 0; bin=$current_bin ;;
    syncthing) st_run "$ds" "$mode" "$a" "$b" "$run" "$log_dir" ;;
  esac
  sum=$(tree_sum "$b")
  if [ "$sum" != "$(cat "$dir/sum")" ]; then note "B's tree differs from A's!"; r_state="$r_state+DIFF"; fi
  note "$sys: $r_wall s, CPU A $r_cpu_a s, B $r_cpu_b s ($r_split), peak RSS A $((r_rss_a / 1024)) MiB, B $((r_rss_b / 1024)) MiB, passes $r_passes, $r_state"
  echo "$r_split" > "$log_dir/cpu-split.txt"
  [ "$ds" = profile ] && profile_split=$r_split
  if [ "$r_state" = ok ]; then
    record "$ds" "$mode" "$sys" wall "$r_wall"
    record "$ds" "$mode" "$sys" cpu_a "$r_cpu_a"
    record "$ds" "$mode" "$sys" cpu_b "$r_cpu_b"
    record "$ds" "$mode" "$sys" cpu "$(awk -v a="$r_cpu_a" -v b="$r_cpu_b" 'BEGIN { printf "%.2f", a + b }')"
    record "$ds" "$mode" "$sys" rss "$((r_rss_a > r_rss_b ? r_rss_a : r_rss_b))"
    record "$ds" "$mode" "$sys" rss_main "$((r_rss_main_a > r_rss_main_b ? r_rss_main_a : r_rss_main_b))"
  fi
  record "$ds" "$mode" "$sys" runs 1
  run_rows+=("| $(describe "$ds") | $mode | $sys | $rep | $r_state | $r_wall | $r_cpu_a | $r_cpu_b | $((r_rss_a / 1024))$([ "$r_rss_a" != "$r_rss_main_a" ] && echo " ($((r_rss_main_a / 1024)))" || true) | $((r_rss_b / 1024))$([ "$r_rss_b" != "$r_rss_main_b" ] && echo " ($((r_rss_main_b / 1024)))" || true) | $r_passes | $r_cached% | $r_errors |")
  rm -rf "$run"
}

# ----- references (--references) -----

ref_rows=()
run_references() {  # run_references DS: cp -a and rsync -a of the staged data, medians of $ref_runs runs
  local ds=$1 dir=$work/$1 a=$work/$1/staging r t0 t1 sum walls=() syncs=() rwalls=() rcpus=() rc0 rc1 ccpu TIMEFORMAT='%U %S'
  sum=$(cat "$dir/sum")
  for ((r = 1; r <= ref_runs; r++)); do
    sync
    t0=$(now); cp -a "$a" "$dir/cp"; t1=$(now); sync
    walls+=("$(minus "$t1" "$t0")"); syncs+=("$(minus "$(now)" "$t0")")
    if ((r == 1)) && [ "$(tree_sum "$dir/cp")" != "$sum" ]; then note "cp -a copy differs!"; walls=(BAD); fi
    rm -rf "$dir/cp"; sync
  done
  note "cp -a: ${walls[*]} s, with sync ${syncs[*]} s"
  start_rsyncd "$a"
  for ((r = 1; r <= ref_runs; r++)); do
    mkdir -p "$dir/rsync"
    rc0=$(sed 's/^.*) //' "/proc/$rsync_pid/stat" | awk '{ print $12 + $13 + $14 + $15 }')
    sync
    t0=$(now)
    ccpu=$( { time ip netns exec "$ns_b" rsync -a "rsync://$addr_a:$rsync_port/bench/" "$dir/rsync/" > /dev/null 2> "$dir/rsync.err"; } 2>&1 | awk '{ printf "%.2f", $1 + $2 }')
    t1=$(now)
    rwalls+=("$(minus "$t1" "$t0")")
    sleep 0.5  # the daemon reaps its connection's process: its CPU lands in cutime/cstime
    rc1=$(sed 's/^.*) //' "/proc/$rsync_pid/stat" | awk '{ print $12 + $13 + $14 + $15 }')
    rcpus+=("$(awk -v d="$(ticks_s $((rc1 - rc0)))" -v c="$ccpu" 'BEGIN { printf "%.2f", d + c }')")
    if ((r == 1)) && [ "$(tree_sum "$dir/rsync")" != "$sum" ]; then note "rsync copy differs! $(head -3 "$dir/rsync.err")"; rwalls=(BAD); fi
    rm -rf "$dir/rsync"; sync
  done
  stop_rsyncd
  note "rsync -a: ${rwalls[*]} s (CPU daemon+client ${rcpus[*]} s)"
  ref_rows+=("$ds|$(median "${walls[@]}")|$(median "${syncs[@]}")|$(median "${rwalls[@]}")|$(median "${rcpus[@]}")")
}

# ----- change latency (--latency) -----

lat_rows=()
# latency_probe A B: 10 rewrites of one random 4 KiB file of A, each after a
# random pause of 0-2 s; prints the seconds until B's copy matched, one a line.
latency_probe() {
  local a=$1 b=$2 i f t0 t1 files
  mapfile -t files < <(cd "$a" && find . -type f -name 'f*' -printf '%P\n' | LC_ALL=C sort)
  for ((i = 0; i < 10; i++)); do
    sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.2f", 2 * r / 32767 }')"
    f=${files[$((RANDOM % ${#files[@]}))]}
    head -c 4096 /dev/urandom > "$work/latency.new"
    t0=$(now)
    cat "$work/latency.new" > "$a/$f"
    while ! cmp -s "$work/latency.new" "$b/$f" 2> /dev/null; do
      if awk -v n="$(now)" -v s="$t0" 'BEGIN { exit !(n - s > 60) }'; then echo ">60"; continue 2; fi
      sleep 0.02
    done
    t1=$(now)
    minus "$t1" "$t0"; echo
  done
}

latency_row() {  # latency_row LABEL TIMES...: "label | median | min-max"
  local label=$1; shift
  lat_rows+=("| $label | $(median "$@") s | $(printf '%s\n' "$@" | sort -g | head -1)-$(printf '%s\n' "$@" | sort -g | tail -1) s | $* |")
}

run_latency() {
  local dir=$work/small run=$work/small/run a b log_dir times files delay
  [ -f "$dir/staging.full" ] || stage_dataset small
  files=$(wc -l < "$dir/expect.list")
  log_dir=$logs/latency
  for sys in morvex $([ -n "$base_src_bin" ] && echo baseline) syncthing syncthing-1s; do
    rm -rf "$run"; mkdir -p "$run"
    a=$run/alpha; b=$run/bravo
    cp -a "$dir/staging" "$a"; mkdir -p "$b"
    note "-- change latency, $sys"
    if [ "$sys" = morvex ] || [ "$sys" = baseline ]; then
      local sync_uuid tree_a tree_b
      if [ "$sys" = baseline ]; then bin=$base_bin; else bin=$current_bin; fi
      start_service a "$ns_a" alpha "$run/meta-a"
      start_service b "$ns_b" bravo "$run/meta-b"
      pair_services
      sync_uuid=$(cat /proc/sys/kernel/random/uuid); tree_a=$(cat /proc/sys/kernel/random/uuid); tree_b=$(cat /proc/sys/kernel/random/uuid)
      morvex_nudge_tree_a=$tree_a; morvex_nudge_tree_b=$tree_b
      admin a tree-add "$sync_uuid" "$tree_a" "$a"
      admin b tree-add "$sync_uuid" "$tree_b" "$b"
      admin a sync-add "$tree_a" "$sync_uuid" "$tree_b" "$b" "${svc_uuid[b]}"
      admin b sync-add "$tree_b" "$sync_uuid" "$tree_a" "$a" "${svc_uuid[a]}"
      admin b sync-once "$tree_b" "$tree_a"
      wait_converged "$b" "$dir/expect.list" "$(now)" morvex_nudge
      wait_idle "${svc_pid[a]}" 30; wait_idle "${svc_pid[b]}" 30
      mapfile -t times < <(latency_probe "$a" "$b")
      stop_service a; stop_service b
      keep_logs "$log_dir/$sys"
      bin=$current_bin
      latency_row "$([ "$sys" = baseline ] && echo "Morvex, baseline build" || echo Morvex)" "${times[@]}"
    else
      delay=""; [ "$sys" = syncthing-1s ] && delay=1
      st_generate a "$ns_a" "$run/st-a"; st_generate b "$ns_b" "$run/st-b"
      st_configure a alpha "$addr_a" b "$addr_b" "$a" ${delay:+"$delay"}
      st_configure b bravo "$addr_b" a "$addr_a" "$b" ${delay:+"$delay"}
      st_start a; st_start b
      st_wait_connected a b; st_wait_connected b a
      wait_converged "$b" "$dir/expect.list" "$(now)" ""
      st_wait_scanned b "$files" 60
      wait_idle "${st_pid[a]}" 30; wait_idle "${st_pid[b]}" 30
      mapfile -t times < <(latency_probe "$a" "$b")
      st_stop a; st_stop b
      mkdir -p "$log_dir/$sys"; cp -a "$run/st-a/syncthing.out" "$log_dir/$sys/a.out"; cp -a "$run/st-b/syncthing.out" "$log_dir/$sys/b.out"
      latency_row "Syncthing$([ -n "$delay" ] && echo ", fsWatcherDelayS=1" || echo ", defaults (fsWatcherDelayS=10)")" "${times[@]}"
    fi
    note "$sys: ${times[*]}"
    rm -rf "$run"
  done
}

# ----- main -----

stage_dataset() {  # stage_dataset DS: the data, its listings and checksum
  local ds=$1 dir=$work/$1
  mkdir -p "$dir"
  note "== $ds ($(describe "$ds")): making data"
  make_data "$dir/staging" "$ds"
  listing "$dir/staging" > "$dir/expect.list"
  full_listing "$dir/staging" > "$dir/staging.full"
  tree_sum "$dir/staging" > "$dir/sum"
  note "$(wc -l < "$dir/expect.list") files, $(bytes_under "$dir/staging") bytes; tree sum $(cat "$dir/sum")"
}

note "work folder $work ($(df -h --output=avail "$work" | tail -1 | tr -d ' ') free), logs $logs"
note "machine load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$bin"
for p in morvex morvexctl e2e_admin; do cp -a "$src_bin/$p" "$bin/$p"; done
current_bin=$bin
base_bin=$work/bin-baseline
systems="morvex syncthing"
if [ -n "$base_src_bin" ]; then
  mkdir -p "$base_bin"
  for p in morvex morvexctl e2e_admin; do cp -a "$base_src_bin/$p" "$base_bin/$p"; done
  systems="morvex baseline syncthing"
  note "baseline binaries from $base_src_bin (morvex built $(date -r "$base_src_bin/morvex" '+%F %T'))"
fi
# A quick look at some of them only (the ratio tables then show gaps).
[ -n "${SYSTEMS:-}" ] && systems=$SYSTEMS
note "binaries from $src_bin (morvex built $(date -r "$src_bin/morvex" '+%F %T'), $(cd "$repo" && git rev-parse --short HEAD 2> /dev/null || echo '?') checked out); $(syncthing --version | cut -d' ' -f1-2)"
build_network
profile_split=""
for ds in ${datasets//,/ }; do
  stage_dataset "$ds"
  [ "$with_references" = 1 ] && [ "$ds" != profile ] && run_references "$ds"
  if [ "$ds" = profile ]; then
    one_run profile start morvex 1
  else
    for ((rep = 1; rep <= reps; rep++)); do
      for mode in ${modes//,/ }; do
        # The order alternates: M,S in odd repetitions, S,M in even ones
        # (with a baseline: M,B,S and S,B,M).
        if ((rep % 2)); then order=$systems; else order=$(echo "$systems" | tr ' ' '\n' | tac | tr '\n' ' '); fi
        for sys in $order; do one_run "$ds" "$mode" "$sys" "$rep"; done
      done
    done
  fi
  [ "$ds" = small ] && [ "$with_latency" = 1 ] && run_latency
  rm -rf "${work:?}/$ds"
done
[ "$with_latency" = 1 ] && [[ ",$datasets," != *,small,* ]] && { run_latency; rm -rf "${work:?}/small"; }

set +e +o pipefail
mib() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.0f", k / 1024 }'; }
secs() { if [ -n "$1" ]; then echo "$1 s"; else echo "-"; fi; }
mode_text() { if [ "$1" = start ]; then echo "A starts with the data"; else echo "copied in while both run"; fi; }
{
  echo
  echo "## Morvex and Syncthing, $(date '+%F %T')"
  echo
  echo "$(nproc) CPUs, $(uname -r), $(syncthing --version | cut -d' ' -f1-2), morvex $(cd "$repo" && git rev-parse --short HEAD 2> /dev/null)$([ "$quick" = 1 ] && echo ', QUICK sizes'); $reps repetitions per dataset and mode, alternating M,S / S,M, a fresh pair each; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Medians; ratio = Morvex / Syncthing (ratio of the medians; below 1: Morvex faster or smaller). Time: from B's side of the link (start) or the start of \`cp -a\` into A (copy) until B lists every file with its size and no temporary file. CPU: user+sys over that span, of every process of a side (Syncthing: its monitor and the program it runs). Peak RSS: VmHWM summed over a side's processes, the larger of A's and B's; in parentheses the ratio against Syncthing's program alone (without its monitor) and Morvex's value. Page cache warm."
  echo
  echo "| dataset | mode | Morvex time | ratio time | ratio CPU A+B | Morvex CPU A / B | ratio peak RSS | Syncthing time | runs M/S ok |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for ds in ${datasets//,/ }; do
    for mode in ${modes//,/ }; do
      [ "$ds" = profile ] && [ "$mode" != start ] && continue
      mw=$(median $(values "$ds" "$mode" morvex wall)); sw=$(median $(values "$ds" "$mode" syncthing wall))
      mc=$(median $(values "$ds" "$mode" morvex cpu)); sc=$(median $(values "$ds" "$mode" syncthing cpu))
      ma=$(median $(values "$ds" "$mode" morvex cpu_a)); mb=$(median $(values "$ds" "$mode" morvex cpu_b))
      mr=$(median $(values "$ds" "$mode" morvex rss)); sr=$(median $(values "$ds" "$mode" syncthing rss))
      srm=$(median $(values "$ds" "$mode" syncthing rss_main))
      okm=$(values "$ds" "$mode" morvex wall | wc -w); oks=$(values "$ds" "$mode" syncthing wall | wc -w)
      runm=$(values "$ds" "$mode" morvex runs | wc -w); runs=$(values "$ds" "$mode" syncthing runs | wc -w)
      echo "| $(describe "$ds") | $(mode_text "$mode") | $(secs "$mw") | $(ratio "${mw:--}" "$sw") | $(ratio "${mc:--}" "$sc") | ${ma:--} / ${mb:--} s | $(ratio "${mr:--}" "$sr") ($(ratio "${mr:--}" "$srm"); $(mib "$mr") MiB) | $(secs "$sw") | $okm/$runm, $oks/$runs |"
    done
  done
  if [ -n "$base_src_bin" ]; then
    echo
    echo "Before and after: the baseline build's Morvex (before) and this build's (after), same run, same pairs of hosts; ratio = after / before (below 1: this build faster or smaller)."
    echo
    echo "| dataset | mode | before time | after time | ratio time | ratio CPU A+B | before CPU A / B | after CPU A / B | ratio peak RSS | before / Syncthing time |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    for ds in ${datasets//,/ }; do
      [ "$ds" = profile ] && continue
      for mode in ${modes//,/ }; do
        bw=$(median $(values "$ds" "$mode" baseline wall)); mw=$(median $(values "$ds" "$mode" morvex wall))
        bc=$(median $(values "$ds" "$mode" baseline cpu)); mc=$(median $(values "$ds" "$mode" morvex cpu))
        ba=$(median $(values "$ds" "$mode" baseline cpu_a)); bb=$(median $(values "$ds" "$mode" baseline cpu_b))
        ma=$(median $(values "$ds" "$mode" morvex cpu_a)); mb=$(median $(values "$ds" "$mode" morvex cpu_b))
        br=$(median $(values "$ds" "$mode" baseline rss)); mr=$(median $(values "$ds" "$mode" morvex rss))
        sw=$(median $(values "$ds" "$mode" syncthing wall))
        echo "| $(describe "$ds") | $(mode_text "$mode") | $(secs "$bw") | $(secs "$mw") | $(ratio "${mw:--}" "${bw:--}") | $(ratio "${mc:--}" "${bc:--}") | ${ba:--} / ${bb:--} s | ${ma:--} / ${mb:--} s | $(ratio "${mr:--}" "${br:--}") | $(ratio "${bw:--}" "${sw:--}") |"
      done
    done
  fi
  if [ ${#lat_rows[@]} -gt 0 ]; then
    echo
    echo "Change latency: one 4 KiB file rewritten in the $(describe small) folder, 10 times after a random 0-2 s pause each; time until B's copy has the new content."
    echo
    echo "| system | median | range | all (s) |"
    echo "|---|---|---|---|"
    for r in "${lat_rows[@]}"; do echo "$r"; done
  fi
  if [ ${#ref_rows[@]} -gt 0 ]; then
    echo
    echo "References, median of $ref_runs runs each: \`cp -a\` on the same disk (and with a following \`sync\`), \`rsync -a\` from a daemon in A's namespace into B's (CPU: daemon + client)."
    echo
    echo "| dataset | cp -a | cp -a + sync | rsync -a | rsync CPU | Morvex start / cp -a | Morvex start / rsync |"
    echo "|---|---|---|---|---|---|---|"
    for r in "${ref_rows[@]}"; do
      IFS='|' read -r ds cpw cps rsw rsc <<< "$r"
      mw=$(median $(values "$ds" start morvex wall))
      echo "| $(describe "$ds") | $cpw s | $cps s | $rsw s | $rsc s | $(ratio "${mw:--}" "$cpw") | $(ratio "${mw:--}" "$rsw") |"
    done
  fi
  echo
  echo "Every run (CPU s, peak RSS MiB, in parentheses the largest process of a side alone; cache = share of A's bytes, or the staged bytes for copy, in the page cache before the clock; errors = Morvex log ERROR lines A/B and 'Timeout Occurs' A/B):"
  echo
  echo "| dataset | mode | system | rep | state | time s | CPU A | CPU B | RSS A | RSS B | passes | cache | errors |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for r in "${run_rows[@]}"; do echo "$r"; done
  echo
  echo "Morvex ERROR lines in the services' logs (all runs, by message):"
  cat "$logs"/*/*-morvex-*/?/Morvex*.log* 2> /dev/null | grep '^E[0-9]' | sed 's/^[^]]*] //' | sort | uniq -c | sort -rn | awk 'NR <= 10 { print "    " $0 }'
  if [[ ",$datasets," == *,profile,* ]]; then
    echo
    echo "Profile (Morvex only, $(describe profile)): CPU $profile_split"
    if [ "$use_perf" = 1 ]; then
      for label in b a; do
        echo "-- $([ $label = a ] && echo "A (alpha, serving)" || echo "B (bravo, fetching)"): perf record ${PERF_CG:---call-graph dwarf,16384 -F 999} -p PID during the transfer"
        perf_summary "$label"
      done
      echo "(full reports: $logs/profile/perf-{a,b}.txt and perf-{a,b}-callgraph.txt)"
    fi
  fi
} 2>&1 | tee "$logs/results.md"
