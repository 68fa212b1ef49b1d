# Shared by demo-broker.sh and demo-cluster.sh (sourced, not run): their options and the
# demo build (prepare_session), then one server process of the session demo against the
# first URL file, N client processes against the second, their summaries in turn, and the
# combined exit status (run_session).

prepare_session() {  # the script's arguments; sets clients, envelopes, tls, url_suffix, demo_args, demo
  clients=2
  envelopes=4000
  tls="" url_suffix=""
  demo_args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --clients) clients="$2"; shift 2 ;;
      --tls) tls=--tls url_suffix=-tls; shift ;;
      --envelopes) envelopes="$2"; shift 2 ;;
      *) demo_args+=("$1"); shift ;;
    esac
  done
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target session_demo
  demo=build/release/examples/session_demo
}
run_session() {  # server-url-file client-url-file clients envelopes-per-client output-folder
  local server_url=$1 client_url=$2 clients=$3 envelopes=$4 out=$5
  "$demo" --carrier-file "$server_url" --role server --envelopes $((clients * envelopes)) --timeout 120 \
    ${demo_args[@]+"${demo_args[@]}"} >"$out/server.out" 2>&1 &
  local server_pid=$! pids=() status=0 i
  for i in $(seq 1 "$clients"); do
    "$demo" --carrier-file "$client_url" --role client --envelopes "$envelopes" --timeout 120 \
      ${demo_args[@]+"${demo_args[@]}"} >"$out/client-$i.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  wait "$server_pid" || status=1
  echo "== server"
  cat "$out/server.out"
  for i in $(seq 1 "$clients"); do
    echo
    echo "== client $i"
    cat "$out/client-$i.out"
  done
  return $status
}
