# shellcheck shell=bash
# A primary and synchronous standbys on this machine, failed over by Patroni, which keeps its
# leader lock in a one-member etcd. Sourced by scripts/cloud-server, whose helpers and
# variables ($home, $bin, as_server, write_private, ...) it uses.
#
# The server's folder holds:
#   cluster             one line per member: `etcd CLIENT_PORT PEER_PORT`, `node NAME PG_PORT
#                       REST_PORT` (node1 first)
#   replication.password, etcd.password, rest.password   made once (mode 0600)
#   etcd/               etcd's data, log and pid file
#   nodeK/              patroni.yml, data/ (the node's cluster), patroni.log, postgresql.log,
#                       patroni.pid
#
# What holds whatever fails:
# - synchronous_mode_strict: a commit waits until a standby has it; with no standby up,
#   commits wait (and the client gives up) rather than exist on one machine only.
# - synchronous_mode: Patroni promotes only the standby named synchronous, which has every
#   acknowledged commit.
# - A node's Patroni that cannot reach etcd demotes its PostgreSQL: a primary cut off from the
#   rest stops taking writes before the leader lock it held runs out.
# - A node that comes back rewinds (pg_rewind) or, failing that, copies the primary anew.

[[ -z "${patroni_scope:-}" ]] || return 0
readonly patroni_scope=gameshell
readonly replication_role=gameshell_replication
# Seconds: the leader lock's lifetime, Patroni's loop and its retries on etcd and PostgreSQL.
# A lost primary's lock runs out within ttl; a standby then promotes at its next loop.
readonly dcs_ttl=8 dcs_loop_wait=1 dcs_retry_timeout=3

etcd_port="" etcd_peer_port=""
node_names=() pg_ports=() rest_ports=()

# Reads $home/cluster, checking every field: the file is in a folder the server's user owns.
load_cluster() {
  local kind name a b
  node_names=() pg_ports=() rest_ports=()
  while read -r kind name a b; do
    case $kind in
      etcd)
        is_port "$name" && is_port "$a" || fail "$home/cluster is damaged"
        etcd_port=$name etcd_peer_port=$a
        ;;
      node)
        [[ "$name" =~ ^node[0-9]+$ ]] && is_port "$a" && is_port "$b" || fail "$home/cluster is damaged"
        node_names+=("$name") pg_ports+=("$a") rest_ports+=("$b")
        ;;
      *) fail "$home/cluster is damaged" ;;
    esac
  done <"$home/cluster"
  [[ -n "$etcd_port" ]] && ((${#node_names[@]} >= 2)) || fail "$home/cluster is damaged"
}

replicated_standby_count() {
  load_cluster
  echo $((${#node_names[@]} - 1))
}

node_index() {
  local i
  for i in "${!node_names[@]}"; do
    if [[ "${node_names[$i]}" == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  fail "no node named $1 (the nodes: ${node_names[*]}, and etcd)"
}

joined() {
  local IFS=,
  echo "$*"
}

# The pid in FILE when that process runs and its command line holds WORD.
live_pid() {
  local file=$1 word=$2 pid
  pid=$(head -n 1 "$file" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q -- "$word" || return 1
  echo "$pid"
}

etcd_pid() { live_pid "$home/etcd/etcd.pid" "bin/etcd"; }
patroni_pid() { live_pid "$home/$1/patroni.pid" "patroni"; }
postmaster_pid() { live_pid "$home/$1/data/postmaster.pid" "postgres"; }

# GET of a path of a Patroni REST API, over bash's own TCP; its body, or nothing in 2 s.
rest_get() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
    printf "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$2" >&3 && sed "1,/^\r$/d" <&3' \
    _ "$1" "$2" 2>/dev/null || true
}

# A node's role as Patroni sees it: primary, standby or down.
node_role() {
  local body role state
  body=$(rest_get "${rest_ports[$1]}" /patroni)
  role=$(grep -o '"role": *"[a-z_]*"' <<<"$body" | sed 's/.*"\([a-z_]*\)"$/\1/' || true)
  state=$(grep -o '"state": *"[a-z _]*"' <<<"$body" | head -n 1 | sed 's/.*"\([a-z _]*\)"$/\1/' || true)
  if [[ "$state" != running ]]; then
    echo down
  elif [[ "$role" == master || "$role" == primary ]]; then
    echo primary
  elif [[ "$role" == replica ]]; then
    echo standby
  else
    echo down
  fi
}

primary_index() {
  local i
  for i in "${!node_names[@]}"; do
    if [[ "$(node_role "$i")" == primary ]]; then
      echo "$i"
      return
    fi
  done
  return 1
}

# Whether the primary streams to a standby it waits for, and Patroni has named that standby
# synchronous (the one it may promote). Before it has, PostgreSQL waits for any standby ('*').
has_sync_standby() {
  local primary i body
  primary=$(primary_index) || return 1
  body=$(rest_get "${rest_ports[$primary]}" /patroni)
  grep -q '"sync_state": *"sync"' <<<"$body" || return 1
  for i in "${!node_names[@]}"; do
    ((i == primary)) && continue
    body=$(rest_get "${rest_ports[$i]}" /patroni)
    grep -q '"sync_standby": *true' <<<"$body" && return 0
  done
  return 1
}

write_node_config() {
  local i=$1 name=${node_names[$1]} node="$home/${node_names[$1]}"
  as_server mkdir -p "$node"
  as_server chmod 700 "$node"
  write_private "$node/patroni.yml" <<EOF
# Made by scripts/cloud-server. Patroni runs this node; the settings under bootstrap.dcs live
# in etcd once the cluster is made (change them with patronictl edit-config).
scope: $patroni_scope
namespace: /gameshell/
name: $name
log:
  level: INFO
restapi:
  listen: 127.0.0.1:${rest_ports[$i]}
  connect_address: 127.0.0.1:${rest_ports[$i]}
  authentication:
    username: gameshell
    password: '$(cat "$home/rest.password")'
etcd3:
  hosts: 127.0.0.1:$etcd_port
  username: root
  password: '$(cat "$home/etcd.password")'
bootstrap:
  dcs:
    ttl: $dcs_ttl
    loop_wait: $dcs_loop_wait
    retry_timeout: $dcs_retry_timeout
    synchronous_mode: true
    synchronous_mode_strict: true
    synchronous_node_count: 1
    # A primary that is demoted or stopped while its standbys are out of reach would wait for
    # them to take its last WAL: it is killed after this many seconds instead.
    primary_stop_timeout: 10
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        max_connections: 300
        password_encryption: scram-sha-256
        wal_log_hints: 'on'
        max_wal_senders: 10
        max_replication_slots: 10
        hot_standby: 'on'
        # A replication link that went silent is given up in seconds, not a minute.
        wal_sender_timeout: 10s
        wal_receiver_timeout: 10s
  initdb:
    - encoding: UTF8
    # The C locale keeps the server's messages in English, which the client reads.
    - locale: C
    - auth: scram-sha-256
postgresql:
  listen: 127.0.0.1:${pg_ports[$i]}
  connect_address: 127.0.0.1:${pg_ports[$i]}
  data_dir: $node/data
  bin_dir: $bin
  pgpass: $node/pgpass
  remove_data_directory_on_rewind_failure: true
  remove_data_directory_on_diverged_timelines: true
  authentication:
    superuser:
      username: $superuser
      password: '$(cat "$home/superuser.password")'
    replication:
      username: $replication_role
      password: '$(cat "$home/replication.password")'
  parameters:
    # TCP on the loopback only, no socket file.
    unix_socket_directories: ''
    # PL/pgSQL is loaded once by the server rather than by each new session.
    shared_preload_libraries: plpgsql
    shared_buffers: 128MB
    logging_collector: 'on'
    log_directory: $node
    log_filename: postgresql.log
    log_file_mode: '0600'
  pg_hba:
    - host replication $replication_role 127.0.0.1/32 scram-sha-256
    - host all all 127.0.0.1/32 scram-sha-256
watchdog:
  mode: off
EOF
}

replicated_create() {
  local standbys=$1 port=$2 count first i
  count=$((2 * (standbys + 1) + 2))
  first=$(free_ports_from "${port:-5432}" "$count")
  [[ -z "$port" || "$first" == "$port" ]] || fail "ports $port to $((port + count - 1)) are not all free"
  {
    echo "etcd $((first + 2 * (standbys + 1))) $((first + 2 * (standbys + 1) + 1))"
    for ((i = 0; i <= standbys; i++)); do
      echo "node node$((i + 1)) $((first + i)) $((first + standbys + 1 + i))"
    done
  } | write_private "$home/cluster"
  make_passwords
  new_password | write_private "$home/replication.password"
  new_password | write_private "$home/etcd.password"
  new_password | write_private "$home/rest.password"
  load_cluster
  as_server mkdir -p "$home/etcd"
  as_server chmod 700 "$home/etcd"
  for i in "${!node_names[@]}"; do write_node_config "$i"; done
}

# Starts COMMAND as the server's user, in a session of its own, its output added to LOG, and
# writes its pid to PIDFILE.
spawn() {
  local pidfile=$1 log=$2
  shift 2
  as_server touch "$log"
  # A clean environment: the caller's PGHOST, PGPASSWORD... would be the server's own clients'.
  as_server env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME="$home" bash -c \
    'pidfile=$1 log=$2; shift 2; setsid "$@" </dev/null >>"$log" 2>&1 & echo $! >"$pidfile"' \
    spawn "$pidfile" "$log" "$@"
}

# POSTs JSON to etcd's gateway; prints the reply, headers first.
etcd_post() {
  timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
    printf "POST %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" \
      "$2" "${#3}" "$3" >&3 && cat <&3' _ "$etcd_port" "$1" "$2" 2>/dev/null
}

# etcd asks for a password once it has a root user: Patroni has it, other local users do not.
etcd_enable_auth() {
  [[ -f "$home/etcd/auth-enabled" ]] && return 0
  local call reply
  for call in "/v3/auth/user/add {\"name\":\"root\",\"password\":\"$(cat "$home/etcd.password")\"}" \
    '/v3/auth/user/grant {"user":"root","role":"root"}' '/v3/auth/enable {}'; do
    reply=$(etcd_post "${call%% *}" "${call#* }" || true)
    [[ "$reply" == "HTTP/1."[01]" 200"* ]] || fail "etcd's password could not be set (${call%% *})"
  done
  as_server touch "$home/etcd/auth-enabled"
}

start_etcd() {
  etcd_pid >/dev/null && return 0
  spawn "$home/etcd/etcd.pid" "$home/etcd/etcd.log" /usr/bin/etcd --name gameshell \
    --data-dir "$home/etcd/data" \
    --listen-client-urls "http://127.0.0.1:$etcd_port" \
    --advertise-client-urls "http://127.0.0.1:$etcd_port" \
    --listen-peer-urls "http://127.0.0.1:$etcd_peer_port" \
    --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer_port" \
    --initial-cluster "gameshell=http://127.0.0.1:$etcd_peer_port" \
    --initial-cluster-state new --enable-v2=false --logger zap --log-outputs stderr
  local _
  for _ in $(seq 1 100); do
    if [[ "$(rest_get "$etcd_port" /health)" == *'"health":"true"'* ]]; then
      etcd_enable_auth
      return 0
    fi
    etcd_pid >/dev/null || break
    sleep 0.2
  done
  tail -n 20 "$home/etcd/etcd.log" >&2
  fail "etcd did not start (port $etcd_port)"
}

start_node() {
  local name=$1
  patroni_pid "$name" >/dev/null && return 0
  spawn "$home/$name/patroni.pid" "$home/$name/patroni.log" /usr/bin/patroni "$home/$name/patroni.yml"
}

# Waits up to $1 seconds for `condition` (a command) to hold.
wait_for() {
  local seconds=$1 _
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

all_running_nodes_up() {
  local i
  for i in "${!node_names[@]}"; do
    patroni_pid "${node_names[$i]}" >/dev/null || continue
    [[ "$(node_role "$i")" != down ]] || return 1
  done
}

show_logs_and_fail() {
  local name
  for name in "${node_names[@]}"; do
    echo "--- $name (Patroni)" >&2
    tail -n 15 "$home/$name/patroni.log" >&2 2>/dev/null || true
  done
  fail "$*"
}

replicated_start() {
  load_cluster
  start_etcd
  local name first=1
  [[ -f "$home/${node_names[0]}/data/PG_VERSION" ]] || first=0
  if ((!first)); then
    # A new cluster: node1 makes it, and the standbys copy it.
    start_node "${node_names[0]}"
    wait_for 120 primary_index >/dev/null || show_logs_and_fail "node1 did not start as the primary"
  fi
  for name in "${node_names[@]}"; do start_node "$name"; done
  wait_for 120 primary_index >/dev/null || show_logs_and_fail "no primary came up"
  wait_for 180 all_running_nodes_up || show_logs_and_fail "a standby did not come up"
  wait_for 60 has_sync_standby || show_logs_and_fail "no standby became synchronous"
  local hosts
  hosts=$(joined $(printf '127.0.0.1 %.0s' "${pg_ports[@]}"))
  create_admin "$hosts" "$(joined "${pg_ports[@]}")"
  admin_url "$hosts" "$(joined "${pg_ports[@]}")"
}

# Stops a node's Patroni, which stops its PostgreSQL first; waits for both.
stop_node() {
  local name=$1 pid _
  pid=$(patroni_pid "$name") || return 0
  as_server kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 240); do
    patroni_pid "$name" >/dev/null || break
    sleep 0.25
  done
  if patroni_pid "$name" >/dev/null; then
    say "$name did not stop in 60 s; killing it"
    replicated_crash "$name"
  fi
}

replicated_stop() {
  load_cluster
  local i primary
  primary=$(primary_index || echo -1)
  # The standbys first, so that none takes over from the primary as it goes.
  for i in "${!node_names[@]}"; do
    ((i == primary)) || stop_node "${node_names[$i]}"
  done
  ((primary < 0)) || stop_node "${node_names[$primary]}"
  local pid _
  if pid=$(etcd_pid); then
    as_server kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 40); do
      etcd_pid >/dev/null || break
      sleep 0.25
    done
  fi
}

replicated_status() {
  load_cluster
  local i role pid primary=0
  for i in "${!node_names[@]}"; do
    role=$(node_role "$i")
    pid=$(postmaster_pid "${node_names[$i]}" || echo -)
    [[ "$role" != primary ]] || primary=1
    echo "${node_names[$i]} $role ${pg_ports[$i]} $pid"
  done
  if pid=$(etcd_pid); then echo "etcd monitor $etcd_port $pid"; else echo "etcd down $etcd_port -"; fi
  local hosts
  hosts=$(joined $(printf '127.0.0.1 %.0s' "${pg_ports[@]}"))
  admin_url "$hosts" "$(joined "${pg_ports[@]}")"
  ((primary)) || exit 3
}

# The pids of PID's children.
children() {
  ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' ' || true
}

replicated_crash() {
  local name=$1 pids=() pid
  load_cluster
  if [[ "$name" == etcd ]]; then
    pid=$(etcd_pid) || fail "etcd is not running"
    as_server kill -KILL "$pid"
    return
  fi
  node_index "$name" >/dev/null
  if pid=$(patroni_pid "$name"); then pids+=("$pid" $(children "$pid")); fi
  if pid=$(postmaster_pid "$name"); then pids+=("$pid" $(children "$pid")); fi
  ((${#pids[@]})) || fail "$name is not running"
  # One kill for all, so that neither half of the node outlives the other.
  as_server kill -KILL "${pids[@]}" 2>/dev/null || true
}
