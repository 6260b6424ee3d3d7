# Sourced by the measuring scripts (soak.sh, measure-idle.sh): a temporary config folder, the
# simulated board registered in it as COM1, and the panel (offscreen) on that folder; both are
# ended and the folder removed when the script exits.
#   panel_folder NAME         makes $tmp (/tmp/dovrix-NAME-XXXXXX) and sets the exit trap
#   start_sim BUILD [OPTIONS] dovrix-sim with these options; its output, through sim_filter (a
#                             function the script may define; none: as it comes), goes to
#                             $tmp/sim.log. Returns once COM1 is registered; sets sim_pid
#   start_panel BUILD         the panel, its output in $tmp/app.log; sets app_pid

sim_pid="" app_pid=""

panel_folder() {
  tmp=$(mktemp -d "/tmp/dovrix-$1-XXXXXX")
  mkdir -p "$tmp/Dovrix"
  trap panel_cleanup EXIT
}

panel_cleanup() {
  set +e
  for pid in $app_pid $sim_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}

start_sim() {
  local build=$1
  shift
  declare -F sim_filter >/dev/null || sim_filter() { cat; }
  "$build/sim/dovrix-sim" --port 1 --config-dir "$tmp/Dovrix" "$@" \
    > >(sim_filter >"$tmp/sim.log") 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$tmp/Dovrix/ports/COM1" ] && break; sleep 0.1; done
  [ -e "$tmp/Dovrix/ports/COM1" ] || { echo "dovrix-sim did not register COM1" >&2; exit 1; }
}

start_panel() {
  XDG_CONFIG_HOME=$tmp QT_QPA_PLATFORM=offscreen "$1/ui/dovrix" >"$tmp/app.log" 2>&1 &
  app_pid=$!
}
