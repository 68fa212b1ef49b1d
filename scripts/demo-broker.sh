#!/usr/bin/env bash
# A session across processes: starts a throwaway broker node on this machine, runs one
# server process and N client processes of the session demo through it, prints their
# summaries and stops the node. Exits non-zero if any process saw a loss or failure.
# Usage: scripts/demo-broker.sh [--clients N] [--envelopes N per client] [other demo options]
# The other options go to every demo process, e.g. --durable (durable queues, persistent
# messages), --deadline MS and --resend N. --tls: every process connects to the node's TLS
# listener (amqps://, the node's own throwaway authority as cacertfile).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/demo-run.sh
. scripts/demo-run.sh
prepare_session "$@"

broker=$(scripts/broker.sh start $tls | tail -n 1)
trap 'scripts/broker.sh stop "$broker"' EXIT
run_session "$broker/url$url_suffix" "$broker/url$url_suffix" "$clients" "$envelopes" "$broker"
