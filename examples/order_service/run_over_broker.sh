#!/usr/bin/env bash
# Runs the order service across processes against a running broker: one server, two
# clients, each with its own share of the orders; fails when any of them does.
# Usage: run_over_broker.sh BIN_DIR URL_FILE [ORDERS_PER_CLIENT]
set -euo pipefail
bin="$1"
url_file="$2"
per_client="${3:-50}"

"$bin/order_server" --carrier-file "$url_file" --orders $((2 * per_client)) --timeout 60 &
server=$!
status=0
"$bin/order_client" --carrier-file "$url_file" --orders "$per_client" --name a --timeout 60 &
client_a=$!
"$bin/order_client" --carrier-file "$url_file" --orders "$per_client" --name b --timeout 60 || status=1
wait "$client_a" || status=1
wait "$server" || status=1
exit "$status"
