#!/usr/bin/env bash
# A throwaway AMQP broker node on this machine, for tests, demos and benchmarks.
#
#   scripts/broker.sh start [--dir DIR] [--fresh] [--url-file FILE] [--cluster-with DIR0] [--dist-mark N] [--tls]
#   scripts/broker.sh stop DIR [--keep]
#   scripts/broker.sh kill DIR             (SIGKILL of the node, data kept: a crash)
#   scripts/broker.sh pause DIR            (SIGSTOP of the node: a hung broker, sockets open)
#   scripts/broker.sh resume DIR           (SIGCONT of a paused node)
#   scripts/broker.sh join DIR DIR0        (make node DIR a cluster member of node DIR0)
#   scripts/broker.sh cluster-start N [--dir DIR] [--dist-marks] [--tls]  (N joined nodes in DIR/node-1 .. DIR/node-N)
#   scripts/broker.sh cluster-stop DIR     (stops every node of the cluster, removes DIR)
#   scripts/broker.sh env DIR              (shell exports for the node's own CLI calls)
#   scripts/broker.sh ctl DIR ARGS...      (runs the node's CLI with ARGS)
#
# start: everything the node keeps (home, cookie, data, logs, config) lives in DIR (a new
# temporary folder unless given). It listens on 127.0.0.1 only; node name, AMQP port,
# distribution port and epmd port are chosen free at run time (below the kernel's
# ephemeral port range, where no client connection can hold them), so parallel runs do not
# meet. A virtual host and a user with a password made up for this run are created; the
# AMQP URL (with that password) goes to DIR/url (mode 600) and to --url-file; only the
# URL with the password masked is printed. The last line on stdout is DIR.
# Starting DIR again after `stop DIR --keep` brings the same node back with its data,
# ports and user (used by the tests that stop the broker in the middle of a session).
# --fresh first stops a node left running from DIR and starts over with a new one.
# --tls also opens a TLS listener on a port of its own beside the plain one: a throwaway
# certificate authority and a server certificate for IP 127.0.0.1 are made with openssl
# in DIR/tls (scripts/tls-certs.sh; keys and certificates mode 600), and the node's
# amqps:// URL with its cacertfile goes to DIR/url-tls (mode 600). A client certificate
# for the run's user (DIR/tls/client.pem, client.key) logs in by certificate with
# auth_mechanism=external (the rabbitmq_auth_mechanism_ssl plugin is enabled). A node made
# with --tls keeps its listener when started again on its folder.
# --cluster-with gives the node the Erlang cookie and the epmd of node DIR0, which a later
# `join` needs (the nodes find each other through the one epmd).
# --dist-mark N gives the node's outgoing distribution connections the firewall mark N
# (SO_MARK; only root may set it), so that a fault test's nftables rules can cut that node
# off from the others: its incoming ones are told by its distribution port, these by the
# mark. Every node is written to pause when it finds itself in the minority of a partition
# (cluster_partition_handling = pause_minority: a paused node refuses clients and comes
# back by itself once it sees a majority again; a cluster of two has no majority, so both
# pause), and to notice a lost peer within about ten seconds (net_ticktime 10).
# cluster-start: node 1 first, then each further node started with --cluster-with node 1
# and joined to it; the last line on stdout is DIR. --dist-marks starts node n with
# --dist-mark 0x6f727600+n. Each node has its own URL in its
# folder's url (the cluster's one user and virtual host, that node's port). A node that
# fails to start or join stops the whole cluster again.
#
# stop: signals the saved process id, waits a bounded time (then kills that process id),
# stops the node's own epmd, and removes DIR unless --keep. Nothing is signalled by name.
# Stopping a node that is already stopped (DIR gone, or kept without a running node)
# succeeds; a DIR that exists but holds no broker is an error and is left alone.
set -euo pipefail

RMQ_BIN=/usr/lib/rabbitmq/bin
START_WAIT_SECONDS=${ORVELL_BROKER_START_WAIT:-60}
STOP_WAIT_SECONDS=${ORVELL_BROKER_STOP_WAIT:-30}
CTL_PORTS=10  # ports for the node's concurrent CLI calls

die() {
  echo "broker.sh: $*" >&2
  exit 1
}

random_text() {  # $1 = length; letters and digits only (safe in URLs and node names)
  local text=""
  while [ ${#text} -lt "$1" ]; do
    text+=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  done
  echo "${text:0:$1}"
}

port_in_use() {  # a listener on 127.0.0.1:$1 accepts the connection
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Ports are picked outside the kernel's ephemeral range: a port there may be the local end
# of some client's connection at any moment, which no listener check sees and which makes
# the node's listen fail (the Erlang distribution then refuses to start: nodistribution).
# A picked port may start the CLI's range: that range stays outside too.
port_range() {  # "FIRST COUNT" of the ports to pick from
  local low=32768 high=60999
  if [ -r /proc/sys/net/ipv4/ip_local_port_range ]; then
    read -r low high </proc/sys/net/ipv4/ip_local_port_range
  fi
  if [ "$low" -ge 12000 ]; then
    echo "10000 $((low - 10000 - CTL_PORTS))"
  elif [ "$high" -le 63000 ]; then
    echo "$((high + 1)) $((65535 - high - CTL_PORTS))"
  else
    echo "20000 40000"  # no room outside it: the listener check alone
  fi
}

free_port() {  # a port no listener holds, not among the ones already taken ($@)
  local tries=0 port first count
  read -r first count < <(port_range)
  while [ $tries -lt 200 ]; do
    port=$((first + RANDOM % count))
    tries=$((tries + 1))
    case " $* " in *" $port "*) continue ;; esac
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  die "no free port found on 127.0.0.1"
}

load_env() {  # $1 = DIR
  [ -f "$1/env" ] || die "$1 is not a broker folder (no env file)"
  # shellcheck disable=SC1091
  . "$1/env"
}

# The node's environment; the CLI and the server read the same variables.
export_node_env() {
  export HOME="$DIR/home"
  export RABBITMQ_NODENAME="$NODE"
  export RABBITMQ_MNESIA_BASE="$DIR/mnesia"
  export RABBITMQ_LOG_BASE="$DIR/log"
  export RABBITMQ_CONFIG_FILE="$DIR/rabbitmq.conf"
  export RABBITMQ_ADVANCED_CONFIG_FILE="$DIR/advanced.config"
  export RABBITMQ_ENABLED_PLUGINS_FILE="$DIR/enabled_plugins"
  export RABBITMQ_CONF_ENV_FILE="$DIR/rabbitmq-env.conf"
  export RABBITMQ_PID_FILE="$DIR/beam.pid"
  export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  export RABBITMQ_NODE_PORT="$AMQP_PORT"
  export RABBITMQ_DIST_PORT="$DIST_PORT"
  export ERL_EPMD_ADDRESS=127.0.0.1
  export ERL_EPMD_PORT="$EPMD_PORT"
  export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
  export RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
  # Each CLI call is a distributed node of its own and listens on a port of this range;
  # left to its default, every node's CLI on the machine shares the same eleven ports,
  # inside the ephemeral range, and a call fails once they are all held.
  export RABBITMQ_CTL_DIST_PORT_MIN="${CTL_PORT:-35672}"
  export RABBITMQ_CTL_DIST_PORT_MAX="$((${CTL_PORT:-35672} + CTL_PORTS - 1))"
}

ctl() {
  "$RMQ_BIN/rabbitmqctl" -n "$NODE" "$@"
}

masked_url() {
  echo "amqp://$USER_NAME:***@127.0.0.1:$AMQP_PORT/$VHOST"
}

# The node's TLS files (a node made with --tls: TLS_PORT in its env): its own authority,
# the server's certificate, and a client certificate for the run's user.
tls_files() {
  local certs
  certs="$(dirname "$0")/tls-certs.sh"
  # A cluster's nodes share the first one's authority (one cacertfile for every node) and
  # its client certificate (joining gives them the first node's user).
  if [ -n "$COOKIE_FROM" ] && [ -f "$COOKIE_FROM/tls/ca.pem" ]; then
    mkdir -p "$DIR/tls" && chmod 700 "$DIR/tls"
    (umask 077 && cp "$COOKIE_FROM"/tls/{ca,client}.{pem,key} "$DIR/tls/")
  else
    "$certs" ca "$DIR/tls" ca
    "$certs" cert "$DIR/tls" ca client --cn "$USER_NAME" --client
  fi
  "$certs" cert "$DIR/tls" ca server --ip 127.0.0.1
}

tls_config() {
  cat <<EOF
listeners.ssl.default = 127.0.0.1:$TLS_PORT
ssl_options.cacertfile = $DIR/tls/ca.pem
ssl_options.certfile = $DIR/tls/server.pem
ssl_options.keyfile = $DIR/tls/server.key
# A client certificate is checked when one is presented (for EXTERNAL logins), not required.
ssl_options.verify = verify_peer
ssl_options.fail_if_no_peer_cert = false
ssl_options.versions.1 = tlsv1.3
ssl_options.versions.2 = tlsv1.2
auth_mechanisms.1 = PLAIN
auth_mechanisms.2 = AMQPLAIN
auth_mechanisms.3 = EXTERNAL
ssl_cert_login_from = common_name
EOF
}

new_node() {  # writes DIR/env and the node's files
  local amqp dist epmd ctl_port
  amqp=$(free_port)
  dist=$(free_port "$amqp")
  if [ -n "$COOKIE_FROM" ]; then
    epmd=$(sh -c ". '$COOKIE_FROM/env' && echo \$EPMD_PORT")
  else
    epmd=$(free_port "$amqp" "$dist")
  fi
  # The CLI's range starts at a free port and holds none of the node's own.
  local taken=() port k
  for port in "$amqp" "$dist" "$epmd"; do
    for ((k = 0; k < CTL_PORTS; k++)); do taken+=($((port - k))); done
  done
  ctl_port=$(free_port "${taken[@]}")
  local tls_port=""
  if [ -n "$TLS" ]; then
    for ((k = 0; k < CTL_PORTS; k++)); do taken+=($((ctl_port + k))); done
    tls_port=$(free_port "${taken[@]}")
  fi
  local run
  run=$(random_text 8 | tr 'A-Z' 'a-z')
  mkdir -p "$DIR/home" "$DIR/mnesia" "$DIR/log"
  chmod 700 "$DIR" "$DIR/home"
  umask 077
  cat >"$DIR/env" <<EOF
NODE=orvell-$run@localhost
AMQP_PORT=$amqp
DIST_PORT=$dist
EPMD_PORT=$epmd
CTL_PORT=$ctl_port
VHOST=run-$run
USER_NAME=orvell-$run
USER_PASSWORD=$(random_text 24)
TLS_PORT=$tls_port
EOF
  : >"$DIR/rabbitmq-env.conf"
  if [ -n "$TLS" ]; then
    echo "[rabbitmq_auth_mechanism_ssl]." >"$DIR/enabled_plugins"
  else
    echo "[]." >"$DIR/enabled_plugins"
  fi
  if [ -n "$DIST_MARK" ]; then
    # SO_MARK (level SOL_SOCKET 1, option 36) on each outgoing distribution socket, the
    # mark as four bytes of this machine's (little-endian) order.
    local m=$((DIST_MARK))
    echo "[{kernel, [{inet_dist_connect_options, [{raw, 1, 36, <<$((m & 255)),$(((m >> 8) & 255)),$(((m >> 16) & 255)),$(((m >> 24) & 255))>>}]}]}]." \
      >"$DIR/advanced.config"
  else
    echo "[]." >"$DIR/advanced.config"
  fi
  # No guest account: the node's first user is this run's own, with its own password.
  load_env "$DIR"
  [ -z "$TLS" ] || tls_files
  cat >"$DIR/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:$AMQP_PORT
default_user = $USER_NAME
default_pass = $USER_PASSWORD
default_vhost = $VHOST
loopback_users = none
log.console = false
log.file.level = warning
cluster_partition_handling = pause_minority
net_ticktime = 10
# The carrier's default read limit (AmqpOptions::maxMessageBytes, 16 MiB): the broker
# refuses a larger body at the publish instead of passing it on to a reader that drops it.
max_message_size = 16777216
EOF
  [ -z "$TLS" ] || tls_config >>"$DIR/rabbitmq.conf"
  if [ -n "$COOKIE_FROM" ]; then
    cp "$COOKIE_FROM/home/.erlang.cookie" "$DIR/home/.erlang.cookie"
  else
    random_text 32 >"$DIR/home/.erlang.cookie"
  fi
  chmod 400 "$DIR/home/.erlang.cookie"
}

launch_node() {  # starts the node of $DIR; sets started (yes or empty) and outcome
  # Not through /usr/sbin: that wrapper switches user and drops this environment.
  setsid "$RMQ_BIN/rabbitmq-server" </dev/null >>"$DIR/log/server.out" 2>&1 &
  echo $! >"$DIR/server.pid"

  # A fresh node takes a few seconds; await_startup fails until the node answers at all.
  local deadline=$((SECONDS + START_WAIT_SECONDS))
  started="" outcome="did not start within ${START_WAIT_SECONDS}s"
  while [ $SECONDS -lt $deadline ]; do
    if ! kill -0 "$(cat "$DIR/server.pid")" 2>/dev/null; then
      outcome="exited while starting"
      return 0
    fi
    if ctl await_startup --timeout 10 >>"$DIR/log/ctl.out" 2>&1; then
      started=yes
      return 0
    fi
    sleep 1
  done
}

cmd_start() {
  DIR="" URL_FILE="" COOKIE_FROM="" FRESH="" DIST_MARK="" TLS=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) DIR="$2"; shift 2 ;;
      --url-file) URL_FILE="$2"; shift 2 ;;
      --fresh) FRESH=yes; shift ;;
      --cluster-with) COOKIE_FROM="$2"; shift 2 ;;
      --dist-mark)
        case "$2" in '' | *[!0-9xa-fA-F]*) die "start: --dist-mark '$2' is no number" ;; esac
        DIST_MARK="$2"; shift 2 ;;
      --tls) TLS=yes; shift ;;
      *) die "start: unknown option $1" ;;
    esac
  done
  [ -x "$RMQ_BIN/rabbitmq-server" ] ||
    die "the broker is not installed ($RMQ_BIN/rabbitmq-server missing); run scripts/install-deps.sh as root"
  if [ -z "$DIR" ]; then
    DIR=$(mktemp -d "${TMPDIR:-/tmp}/orvell-broker.XXXXXX")
  fi
  if [ -n "$FRESH" ] && [ -f "$DIR/env" ]; then
    (cmd_stop "$DIR") || true
  fi
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  if [ -f "$DIR/server.pid" ] && ours "$(cat "$DIR/server.pid")"; then
    die "a broker already runs from $DIR (pid $(cat "$DIR/server.pid"))"
  fi
  local fresh_ports="" attempt=1 started="" outcome=""
  if [ ! -f "$DIR/env" ]; then
    new_node
    fresh_ports=yes
  fi
  # A port found free can still be taken before the node listens on it (another node's
  # CLI call binds a port of its own range, another run picks the same one at the same
  # moment). A node whose ports were picked by this call then gets new ones, a few times;
  # a node started again on its folder keeps the ports its clients know.
  while :; do
    load_env "$DIR"
    export_node_env
    [ -z "$TLS" ] || [ -n "${TLS_PORT:-}" ] || die "$DIR holds a node made without --tls; start it --fresh for TLS"
    for port in "$AMQP_PORT" "$DIST_PORT" ${TLS_PORT:-}; do
      port_in_use "$port" && die "port $port on 127.0.0.1 is taken by another program"
    done
    launch_node
    [ -z "$started" ] || break
    if [ -n "$fresh_ports" ] && [ "$attempt" -lt 3 ] && grep -q eaddrinuse "$DIR/log/server.out" 2>/dev/null; then
      echo "broker.sh: a port of $NODE was taken while it started; trying new ports" >&2
      (cmd_stop "$DIR" --keep) >/dev/null 2>&1 || true
      mv "$DIR/log/server.out" "$DIR/log/server.out.$attempt"
      rm -rf "$DIR/env" "$DIR/mnesia" "$DIR/home/.erlang.cookie"
      new_node
      attempt=$((attempt + 1))
      continue
    fi
    break
  done
  if [ -z "$started" ]; then
    echo "broker.sh: the broker $outcome; last lines of its output:" >&2
    tail -n 40 "$DIR/log/server.out" >&2 || true
    cmd_stop "$DIR" --keep >/dev/null 2>&1 || true
    die "broker start failed (folder kept for inspection: $DIR)"
  fi
  # The run's virtual host exists from the first boot (default_vhost); this keeps the
  # rights explicit and survives a node that was joined to a cluster (which resets it).
  ctl add_vhost "$VHOST" >>"$DIR/log/ctl.out" 2>&1 || true
  ctl list_users --silent 2>/dev/null | grep -q "^$USER_NAME[[:space:]]" ||
    ctl add_user "$USER_NAME" "$USER_PASSWORD" >>"$DIR/log/ctl.out" 2>&1
  ctl set_permissions -p "$VHOST" "$USER_NAME" ".*" ".*" ".*" >>"$DIR/log/ctl.out" 2>&1 ||
    die "could not give $USER_NAME rights on $VHOST"

  local url="amqp://$USER_NAME:$USER_PASSWORD@127.0.0.1:$AMQP_PORT/$VHOST"
  (umask 077 && echo "$url" >"$DIR/url")
  if [ -n "$URL_FILE" ]; then
    (umask 077 && echo "$url" >"$URL_FILE")
  fi
  if [ -n "${TLS_PORT:-}" ]; then
    local tls_url="amqps://$USER_NAME:$USER_PASSWORD@127.0.0.1:$TLS_PORT/$VHOST?cacertfile=$DIR/tls/ca.pem"
    (umask 077 && echo "$tls_url" >"$DIR/url-tls")
    if [ -n "$URL_FILE" ]; then
      (umask 077 && echo "$tls_url" >"$URL_FILE-tls")
    fi
    echo "broker.sh: TLS listener at amqps://$USER_NAME:***@127.0.0.1:$TLS_PORT/$VHOST (URL in $DIR/url-tls)" >&2
  fi
  echo "broker.sh: node $NODE up at $(masked_url) (URL in $DIR/url)" >&2
  echo "$DIR"
}

ours() {  # $1 = pid: a live process started for this folder's node (not a reused pid)
  kill -0 "$1" 2>/dev/null && tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" |
    grep -qx "RABBITMQ_MNESIA_BASE=$DIR/mnesia"
}

wait_gone() {  # $1 = pid, $2 = seconds; true once the process is gone
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

cmd_stop() {
  [ $# -ge 1 ] || die "stop: which broker folder?"
  # A stop without --keep removes the folder, so a missing folder is a node already
  # stopped: stopping it again (a test fixture's cleanup run once per repetition, a
  # script's trap after an explicit stop) succeeds and does nothing.
  if [ ! -e "$1" ]; then
    echo "broker.sh: no broker folder $1: already stopped" >&2
    return 0
  fi
  DIR=$(cd "$1" 2>/dev/null && pwd) || die "stop: cannot enter $1"
  local keep=""
  [ "${2:-}" = "--keep" ] && keep=yes
  load_env "$DIR"
  local pid="" beam=""
  [ -f "$DIR/server.pid" ] && pid=$(cat "$DIR/server.pid")
  [ -f "$DIR/beam.pid" ] && beam=$(cat "$DIR/beam.pid")
  # A paused node would not act on the stop until it runs again.
  if [ -n "$beam" ] && ours "$beam"; then kill -CONT "$beam" 2>/dev/null || true; fi
  if [ -n "$pid" ] && ours "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_gone "$pid" "$STOP_WAIT_SECONDS"; then
      echo "broker.sh: $NODE did not stop within ${STOP_WAIT_SECONDS}s, killing pid $pid" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  if [ -n "$beam" ] && ours "$beam"; then
    if ! wait_gone "$beam" 10; then
      kill -KILL "$beam" 2>/dev/null || true
      wait_gone "$beam" 5 || true
    fi
  fi
  rm -f "$DIR/server.pid" "$DIR/beam.pid"
  # The node's epmd outlives it. It serves only this node, or this node's cluster: it is
  # stopped once no node is registered with it any more.
  if ! ERL_EPMD_ADDRESS=127.0.0.1 epmd -port "$EPMD_PORT" -names 2>/dev/null | grep -q "^name "; then
    ERL_EPMD_ADDRESS=127.0.0.1 epmd -port "$EPMD_PORT" -kill >/dev/null 2>&1 || true
  fi
  if [ -z "$keep" ]; then
    rm -rf "$DIR"
  fi
  echo "broker.sh: node $NODE stopped" >&2
}

# A crash: SIGKILL of the node's saved process ids (the VM first, so that it gets no chance
# to write anything more), then a bounded wait until both are gone. The folder stays, so
# `start --dir DIR` brings the node back with what it had written.
cmd_kill() {
  [ $# -eq 1 ] || die "kill: which broker folder?"
  DIR=$(cd "$1" 2>/dev/null && pwd) || die "kill: no folder $1"
  load_env "$DIR"
  local pid
  for file in beam.pid server.pid; do
    [ -f "$DIR/$file" ] || continue
    pid=$(cat "$DIR/$file")
    if ours "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_gone "$pid" 10 || die "kill: pid $pid of $NODE is still there"
    fi
  done
  rm -f "$DIR/server.pid" "$DIR/beam.pid"
  echo "broker.sh: node $NODE killed" >&2
}

# A hung broker: SIGSTOP (or SIGCONT, to resume) of the node's VM by its saved process id.
# Its sockets stay open and the kernel goes on accepting connections for it, but nothing
# answers, not even heartbeats.
cmd_signal() {  # $1 = STOP or CONT, $2 = DIR
  [ $# -eq 2 ] || die "pause/resume: which broker folder?"
  DIR=$(cd "$2" 2>/dev/null && pwd) || die "pause/resume: no folder $2"
  load_env "$DIR"
  local beam=""
  [ -f "$DIR/beam.pid" ] && beam=$(cat "$DIR/beam.pid")
  [ -n "$beam" ] && ours "$beam" || die "pause/resume: no running node in $DIR"
  kill "-$1" "$beam"
  echo "broker.sh: node $NODE sent SIG$1" >&2
}

cmd_join() {
  [ $# -eq 2 ] || die "join: usage: join DIR DIR0"
  local first
  first=$(sh -c ". '$2/env' && echo \$NODE")
  DIR="$1"
  load_env "$DIR"
  export_node_env
  ctl stop_app >/dev/null
  ctl join_cluster "$first" >/dev/null
  ctl start_app >/dev/null
  ctl await_startup --timeout 60 >/dev/null
  echo "broker.sh: $NODE joined $first" >&2
}

cmd_cluster_start() {
  [ $# -ge 1 ] || die "cluster-start: how many nodes?"
  local count=$1 dir="" marks="" tls=""
  shift
  case "$count" in [2-9]) ;; *) die "cluster-start: '$count' nodes is not 2 to 9" ;; esac
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) dir="$2"; shift 2 ;;
      --dist-marks) marks=yes; shift ;;
      --tls) tls=--tls; shift ;;
      *) die "cluster-start: unknown option $1" ;;
    esac
  done
  [ -n "$dir" ] || dir=$(mktemp -d "${TMPDIR:-/tmp}/orvell-cluster.XXXXXX")
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local self=$0 first="$dir/node-1" n
  mark() { [ -z "$marks" ] || echo "--dist-mark $((0x6f727600 + $1))"; }
  if ! (
    # shellcheck disable=SC2046
    "$self" start --dir "$first" $(mark 1) $tls >/dev/null
    for ((n = 2; n <= count; n++)); do
      # shellcheck disable=SC2046
      "$self" start --dir "$dir/node-$n" --cluster-with "$first" $(mark "$n") $tls >/dev/null
      "$self" join "$dir/node-$n" "$first"
    done
    # Joining reset each later node to the first node's users and virtual hosts: its URL
    # is the first node's with its own port.
    for ((n = 2; n <= count; n++)); do
      # shellcheck disable=SC1091
      port=$(. "$dir/node-$n/env" && echo "$AMQP_PORT")
      (umask 077 && sed "s/@127\.0\.0\.1:[0-9]*\//@127.0.0.1:$port\//" "$first/url" >"$dir/node-$n/url")
      [ -n "$tls" ] || continue
      # shellcheck disable=SC1091
      port=$(. "$dir/node-$n/env" && echo "$TLS_PORT")
      (umask 077 && sed -e "s/@127\.0\.0\.1:[0-9]*\//@127.0.0.1:$port\//" -e "s#=$first/tls/#=$dir/node-$n/tls/#" \
        "$first/url-tls" >"$dir/node-$n/url-tls")
    done
  ); then
    "$self" cluster-stop "$dir" >/dev/null 2>&1 || true
    die "cluster-start: the cluster of $count nodes did not come up"
  fi
  echo "broker.sh: cluster of $count nodes up in $dir" >&2
  echo "$dir"
}

cmd_cluster_stop() {
  [ $# -eq 1 ] || die "cluster-stop: which cluster folder?"
  [ -e "$1" ] || { echo "broker.sh: no cluster folder $1: already stopped" >&2; return 0; }
  local dir n status=0
  dir=$(cd "$1" && pwd)
  # The later nodes first, the first (whose epmd they share) last.
  for ((n = 9; n >= 1; n--)); do
    [ -e "$dir/node-$n" ] || continue
    "$0" stop "$dir/node-$n" || status=1
  done
  [ $status -eq 0 ] && rm -rf "$dir"
  return $status
}

case "${1:-}" in
  cluster-start) shift; cmd_cluster_start "$@" ;;
  cluster-stop) shift; cmd_cluster_stop "$@" ;;
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  join) shift; cmd_join "$@" ;;
  kill) shift; cmd_kill "$@" ;;
  pause) shift; cmd_signal STOP "$@" ;;
  resume) shift; cmd_signal CONT "$@" ;;
  env)
    DIR="$2"; load_env "$DIR"; export_node_env
    for v in HOME RABBITMQ_NODENAME RABBITMQ_MNESIA_BASE RABBITMQ_LOG_BASE RABBITMQ_CONFIG_FILE \
      RABBITMQ_ENABLED_PLUGINS_FILE RABBITMQ_CONF_ENV_FILE ERL_EPMD_ADDRESS ERL_EPMD_PORT \
      RABBITMQ_CTL_DIST_PORT_MIN RABBITMQ_CTL_DIST_PORT_MAX; do
      echo "export $v='${!v}'"
    done
    ;;
  ctl) shift; DIR="$1"; shift; load_env "$DIR"; export_node_env; ctl "$@" ;;
  *) sed -n '2,24p' "$0" >&2; exit 2 ;;
esac
