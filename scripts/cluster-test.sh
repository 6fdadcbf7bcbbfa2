#!/usr/bin/env bash
# The bank on a cluster file system, shown: a GlusterFS volume of one brick
# served on the loopback range (127.0.0.2: glusterd refuses 127.0.0.1) and
# mounted twice, two FUSE clients with caches of their own standing for two
# machines. On it: `tolvar --check-shared` on both mounts at once, then the
# door's load across both mounts (build/cluster_load: 8 nodes x 20 sessions
# with callers of their own, one caller on 4 nodes of both machines, a sysop
# saving settings and setting a balance on one machine meanwhile), checked
# exactly afterwards against the brick's own files (and by `tolvar --audit`
# when the build has it), then the same load on local disk for the
# throughput ratio.
#
#   scripts/cluster-test.sh [--coherent | --default | --both] [BUILD_DIR]
#
# --coherent (the default) mounts with the client caches off, the options
# the README documents; the run fails unless every check holds and every
# file is exact. --default uses Gluster's own options and reports what goes
# wrong (it fails only when the set-up does); --both runs the two, then
# --check-shared on sshfs when sshfs and openssh-server are installed. Needs root, /dev/fuse and
# glusterd (Debian's glusterfs-server, glusterfs-client); without them it
# says why and exits 0. Everything it starts (glusterd, the brick, the
# clients, the mounts) is stopped again on every way out. No address but
# 127.0.0.2 is used.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=coherent
build="$root/build"
for arg in "$@"; do
  case "$arg" in
    --coherent) mode=coherent ;;
    --default) mode=default ;;
    --both) mode=both ;;
    -*) echo "cluster-test.sh: unknown option $arg" >&2; exit 2 ;;
    *) build="$(cd "$arg" && pwd)" ;;
  esac
done

skip() {
  echo "cluster-test.sh: SKIPPED: $*"
  exit 0
}
[ "$(id -u)" = 0 ] || skip "needs root (glusterd and FUSE mounts)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v glusterd >/dev/null || skip "glusterd not installed (apt-get install glusterfs-server)"
command -v glusterfs >/dev/null || skip "glusterfs client not installed (apt-get install glusterfs-client)"
if pgrep -x glusterd >/dev/null; then skip "a glusterd already runs on this machine"; fi
if command -v ss >/dev/null && ss -ltn | grep -q ':24007 '; then
  skip "something listens on port 24007 (glusterd's) already"
fi

if [ ! -x "$build/tolvar" ] || [ ! -x "$build/cluster_load" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target tolvar cluster_load >/dev/null
fi
tolvar="$build/tolvar"
load="$build/cluster_load"

work="$(mktemp -d /tmp/tolvar-cluster.XXXXXX)"
host=127.0.0.2
volume="tolvar$$"
glusterd_pid=""
mounts=()
gluster() { command gluster --mode=script "$@"; }

teardown() {
  local rc=$?
  set +e
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  for pidfile in "$work"/client-*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  if [ -n "$glusterd_pid" ]; then
    gluster volume stop "$volume" force >/dev/null 2>&1
    gluster volume delete "$volume" >/dev/null 2>&1
    # The brick process glusterd started, by the pid file it keeps for it.
    for pidfile in /var/run/gluster/vols/"$volume"/*.pid; do
      [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
    kill "$glusterd_pid" 2>/dev/null
    wait "$glusterd_pid" 2>/dev/null
  fi
  [ -n "${sshd_pid:-}" ] && kill "$sshd_pid" 2>/dev/null
  rm -rf "$work" /var/run/gluster/vols/"$volume"
  exit "$rc"
}
trap teardown EXIT INT TERM

# A glusterd of this run's own: its state in $work, listening on 127.0.0.2
# (the command line reaches it through its local socket: over TCP it only
# answers questions).
mkdir -p "$work/glusterd" "$work/brick"
cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/glusterd
    option transport-type socket
    option transport.socket.bind-address $host
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
glusterd --no-daemon -f "$work/glusterd.vol" --log-file="$work/glusterd.log" &
glusterd_pid=$!
for _ in $(seq 1 100); do
  gluster volume list >/dev/null 2>&1 && break
  sleep 0.2
done
gluster volume list >/dev/null 2>&1 || { echo "cluster-test.sh: glusterd did not start"; tail "$work/glusterd.log"; exit 1; }

coherent_options=(performance.quick-read performance.io-cache performance.read-ahead
  performance.write-behind performance.stat-prefetch performance.open-behind
  performance.readdir-ahead performance.nl-cache performance.flush-behind)
coherent_mount=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)

failures=0
# The sysop's check on both "machines" at once: `tolvar --check-shared` in
# A/check and B/check, started half a second apart; prints both reports and
# leaves the exit codes in the caller's rc_a and rc_b.
check_both() {
  mkdir -p "$1/check"
  rc_a=0
  rc_b=0
  "$tolvar" --check-shared "$1/check" >"$work/check-a.txt" 2>&1 &
  local check_a=$!
  sleep 0.5
  "$tolvar" --check-shared "$2/check" >"$work/check-b.txt" 2>&1 || rc_b=$?
  wait "$check_a" || rc_a=$?
  echo "-- tolvar --check-shared on mount A (exit $rc_a):"
  sed 's/^/   /' "$work/check-a.txt"
  echo "-- tolvar --check-shared on mount B (exit $rc_b):"
  sed 's/^/   /' "$work/check-b.txt"
}

# One round on a fresh volume: `coherent` or `default`.
round() {
  local kind="$1"
  mkdir -p "$work/brick/$kind"
  gluster volume create "$volume" "$host:$work/brick/$kind" force >"$work/create.txt" 2>&1 ||
    { cat "$work/create.txt"; return 1; }
  if [ "$kind" = coherent ]; then
    for option in "${coherent_options[@]}"; do gluster volume set "$volume" "$option" off >/dev/null; done
  fi
  gluster volume start "$volume" >/dev/null
  local extra=()
  [ "$kind" = coherent ] && extra=("${coherent_mount[@]}")
  for side in a b; do
    mkdir -p "$work/$kind-$side"
    glusterfs --volfile-server="$host" --volfile-id="$volume" "${extra[@]}" \
      --log-file="$work/client-$kind-$side.log" --pid-file="$work/client-$kind-$side.pid" \
      "$work/$kind-$side"
    mounts+=("$work/$kind-$side")
  done
  local a="$work/$kind-a" b="$work/$kind-b"
  for _ in $(seq 1 50); do mountpoint -q "$a" && mountpoint -q "$b" && break; sleep 0.1; done
  echo "== GlusterFS $(glusterfs --version | head -1 | awk '{print $2}'), $kind options: two clients on $host"

  # The sysop's check, on both "machines" at once.
  local start=$SECONDS
  local rc_a rc_b
  check_both "$a" "$b"
  if [ "$kind" = coherent ] && { [ "$rc_a" != 0 ] || [ "$rc_b" != 0 ]; }; then
    echo "cluster-test.sh: FAILED: --check-shared does not find the coherent volume safe"
    failures=$((failures + 1))
  fi
  if [ "$kind" = default ] && [ "$rc_a" = 0 ] && [ "$rc_b" = 0 ]; then
    echo "cluster-test.sh: note: with the default options every check held this time"
  fi

  # The door's load across both mounts, checked against the brick.
  start=$SECONDS
  local rc_load=0
  "$load" --a "$a/load" --b "$b/load" --truth "$work/brick/$kind/load" \
    --nodes 8 --sessions 20 --shared-nodes 4 --sysop-sessions 10 >"$work/load.txt" 2>&1 || rc_load=$?
  echo "-- the door's load across both mounts ($((SECONDS - start)) s, exit $rc_load):"
  sed 's/^/   /' "$work/load.txt"
  if [ "$kind" = coherent ] && [ "$rc_load" != 0 ]; then
    echo "cluster-test.sh: FAILED: the door's files are not exact on the coherent volume"
    failures=$((failures + 1))
  fi

  # The bank's own audit, where this build has one (tolvar --help names it),
  # run as a sysop would: in the bank's directory, through a mount.
  if "$tolvar" --help 2>/dev/null | grep -q -- '--audit'; then
    local rc_audit=0
    (cd "$a/load/bank" && "$tolvar" --audit) >"$work/audit.txt" 2>&1 || rc_audit=$?
    echo "-- tolvar --audit of the bank after the load (exit $rc_audit):"
    sed 's/^/   /' "$work/audit.txt" | head -20
    if [ "$kind" = coherent ] && [ "$rc_audit" != 0 ]; then
      echo "cluster-test.sh: FAILED: the audit finds something on the coherent volume"
      failures=$((failures + 1))
    fi
  else
    echo "-- tolvar --audit: not in this build, skipped"
  fi

  for side in a b; do
    umount "$work/$kind-$side"
    kill "$(cat "$work/client-$kind-$side.pid")" 2>/dev/null || true
    rm -f "$work/client-$kind-$side.pid"
  done
  mounts=()
  gluster volume stop "$volume" force >/dev/null
  gluster volume delete "$volume" >/dev/null
}

# sshfs, when sshfs and sshd are installed: an sshd of this run's own on
# 127.0.0.2:2222, one export mounted twice. Its locks stay inside each
# client, so the lock checks are expected to fail; only --check-shared runs.
sshd_pid=""
sshfs_round() {
  if ! command -v sshfs >/dev/null || [ ! -x /usr/sbin/sshd ]; then
    echo "== sshfs: skipped (needs sshfs and openssh-server)"
    return 0
  fi
  local ssh="$work/ssh"
  mkdir -p "$ssh" "$work/sshfs-export" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh/id"
  cp "$ssh/id.pub" "$ssh/authorized_keys"
  printf '%s\n' "ListenAddress $host" "Port 2222" "HostKey $ssh/host_key" \
    "AuthorizedKeysFile $ssh/authorized_keys" "PermitRootLogin prohibit-password" \
    "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
    "PidFile $ssh/sshd.pid" "Subsystem sftp internal-sftp" >"$ssh/sshd_config"
  /usr/sbin/sshd -D -f "$ssh/sshd_config" -E "$ssh/sshd.log" &
  sshd_pid=$!
  sleep 0.5
  local options="port=2222,IdentityFile=$ssh/id,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null"
  for side in a b; do
    mkdir -p "$work/sshfs-$side"
    sshfs -o "$options" "root@$host:$work/sshfs-export" "$work/sshfs-$side"
    mounts+=("$work/sshfs-$side")
  done
  echo "== sshfs $(sshfs --version 2>&1 | head -1 | awk '{print $NF}'): two clients of one sshd on $host"
  local rc_a rc_b
  check_both "$work/sshfs-a" "$work/sshfs-b"
  if grep -q "locks exclude across machines: holds" "$work/check-a.txt"; then
    echo "cluster-test.sh: note: sshfs locks excluded across the clients this time"
  fi
  for side in a b; do umount "$work/sshfs-$side"; done
  mounts=()
  kill "$sshd_pid" 2>/dev/null
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=""
}

case "$mode" in
  coherent) round coherent ;;
  default) round default ;;
  both) round coherent; round default; sshfs_round ;;
esac

echo "-- the same load on local disk:"
mkdir -p "$work/local"
"$load" --a "$work/local" --b "$work/local" --nodes 8 --sessions 20 --shared-nodes 4 \
  --sysop-sessions 10 | sed 's/^/   /'

if [ "$failures" != 0 ]; then
  echo "cluster-test.sh: $failures failure(s)"
  exit 1
fi
echo "cluster-test.sh: passed ($mode)"
