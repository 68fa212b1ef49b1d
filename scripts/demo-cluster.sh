#!/usr/bin/env bash
# Going past one broker: starts a two-node broker cluster on this machine (each node with
# its own ports, folder and node name, joined with join_cluster), runs the session demo's
# server against the first node and N client processes against the second, prints their
# summaries and stops both nodes. Requests cross from node to node inside the cluster.
# Usage: scripts/demo-cluster.sh [--clients N] [--envelopes N per client] [other demo options]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/demo-run.sh
. scripts/demo-run.sh
prepare_session "$@"

first="" second=""
cleanup() {
  [ -n "$second" ] && scripts/broker.sh stop "$second"
  [ -n "$first" ] && scripts/broker.sh stop "$first"
}
trap cleanup EXIT
first=$(scripts/broker.sh start | tail -n 1)
# Cluster members share one Erlang cookie and one epmd.
second=$(scripts/broker.sh start --cluster-with "$first" | tail -n 1)
scripts/broker.sh join "$second" "$first"
scripts/broker.sh ctl "$first" cluster_status --formatter json 2>/dev/null |
  python3 -c 'import json,sys; s=json.load(sys.stdin); print("cluster:", ", ".join(s["running_nodes"]))' || true

# The clients log in to the second node with the cluster's user (joining reset the second
# node to the first one's users and virtual hosts).
(
  # shellcheck disable=SC1091
  . "$second/env"
  umask 077
  sed "s/@127\.0\.0\.1:[0-9]*\//@127.0.0.1:$AMQP_PORT\//" "$first/url" >"$second/client-url"
)
run_session "$first/url" "$second/client-url" "$clients" "$envelopes" "$first"
