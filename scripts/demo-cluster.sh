#!/usr/bin/env bash
# Going past one broker: starts a broker cluster on this machine (each node with its own
# ports, folder and node name, joined with join_cluster), runs the session demo's server
# against the first node and N client processes against the last, prints their summaries
# and stops every node. Requests cross from node to node inside the cluster.
# Usage: scripts/demo-cluster.sh [--nodes N] [--quorum] [--clients N] [--envelopes N per client]
#                                [other demo options, e.g. --durable]
# --nodes: cluster size (2 to 5, default 2). --quorum: three nodes (unless --nodes says
# more) and the server's queue a quorum queue, replicated over them, so that it outlives
# the loss of any one node.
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

dirs=()
cleanup() {
  local i
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do scripts/broker.sh stop "${dirs[$i]}" || true; done
}
trap cleanup EXIT
dirs+=("$(scripts/broker.sh start | tail -n 1)")
first=${dirs[0]}
for ((n = 2; n <= nodes; n++)); do
  # Cluster members share one Erlang cookie and one epmd.
  dirs+=("$(scripts/broker.sh start --cluster-with "$first" | tail -n 1)")
  scripts/broker.sh join "${dirs[$((n - 1))]}" "$first"
done
last=${dirs[$((nodes - 1))]}
scripts/broker.sh ctl "$first" cluster_status --formatter json 2>/dev/null |
  python3 -c 'import json,sys; s=json.load(sys.stdin); print("cluster:", ", ".join(s["running_nodes"]))' || true

# The clients log in to the last node with the cluster's user (joining reset it to the
# first node's users and virtual hosts).
(
  # shellcheck disable=SC1091
  . "$last/env"
  umask 077
  sed "s/@127\.0\.0\.1:[0-9]*\//@127.0.0.1:$AMQP_PORT\//" "$first/url" >"$last/client-url"
)
status=0
run_session "$first/url" "$last/client-url" "$clients" "$envelopes" "$first" || status=$?
if [ -n "$quorum" ]; then
  echo
  echo "== the server's queue"
  scripts/broker.sh ctl "$first" list_queues -p "$(. "$first/env" && echo "$VHOST")" name type members 2>/dev/null |
    grep '^orders' || true
fi
exit $status
