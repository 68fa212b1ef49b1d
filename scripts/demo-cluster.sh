#!/usr/bin/env bash
# Going past one broker: starts a broker cluster on this machine (each node with its own
# ports, folder and node name, joined with join_cluster), runs the session demo's server
# against the first node and N client processes against the last, prints their summaries
# and stops every node. Requests cross from node to node inside the cluster. Every process
# is given every node (--carrier-file, one URL per line): the server's list starts with
# the first node, the clients' with the last, and a process whose node is lost goes on
# with the next one of its list.
# Usage: scripts/demo-cluster.sh [--nodes N] [--quorum] [--clients N] [--envelopes N per client]
#                                [--tls] [other demo options, e.g. --durable]
# --nodes: cluster size (2 to 5, default 2). --quorum: three nodes (unless --nodes says
# more) and the server's queue a quorum queue, replicated over them, so that it outlives
# the loss of any one node. --tls: the processes connect to the nodes' TLS listeners.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/demo-run.sh
. scripts/demo-run.sh

nodes="" quorum="" rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes="$2"; shift 2 ;;
    --quorum) quorum=yes; shift ;;
    *) rest+=("$1"); shift ;;
  esac
done
case "${nodes:-x}" in
  x) nodes=$([ -n "$quorum" ] && echo 3 || echo 2) ;;
  [2-5]) ;;
  *) echo "demo-cluster.sh: --nodes: '$nodes' is not 2 to 5" >&2; exit 2 ;;
esac
[ -n "$quorum" ] && rest+=(--queue-type quorum)
prepare_session ${rest[@]+"${rest[@]}"}

cluster=""
cleanup() { [ -z "$cluster" ] || scripts/broker.sh cluster-stop "$cluster" || true; }
trap cleanup EXIT
cluster=$(scripts/broker.sh cluster-start "$nodes" $tls | tail -n 1)
first=$cluster/node-1
last=$cluster/node-$nodes
scripts/broker.sh ctl "$first" cluster_status --formatter json 2>/dev/null |
  python3 -c 'import json,sys; s=json.load(sys.stdin); print("cluster:", ", ".join(s["running_nodes"]))' || true

# Every node for every process, the one each side prefers first.
(
  umask 077  # they hold the passwords
  for i in $(seq 1 "$nodes"); do cat "$cluster/node-$i/url$url_suffix"; done >"$cluster/server-urls"
  for i in $(seq "$nodes" -1 1); do cat "$cluster/node-$i/url$url_suffix"; done >"$cluster/client-urls"
)

status=0
run_session "$cluster/server-urls" "$cluster/client-urls" "$clients" "$envelopes" "$first" || status=$?
if [ -n "$quorum" ]; then
  echo
  echo "== the server's queue"
  scripts/broker.sh ctl "$first" list_queues -p "$(. "$first/env" && echo "$VHOST")" name type members 2>/dev/null |
    grep '^orders' || true
fi
exit $status
