# Sourced by the scripts that need an X screen of their own.
#   start_xvfb WxHxDEPTH    sets DISPLAY and xvfb_pid, or returns 1 with a message
start_xvfb() {
  local number
  number=$(mktemp)
  # The server picks a free display itself and writes its number once it takes connections,
  # so neither a display another server holds nor one still starting up is ever used. It
  # keeps no preloads meant for the programs under test. Without -noreset it resets whenever
  # its last client leaves and drops the connection of a test starting at that moment.
  env -u LD_PRELOAD Xvfb -displayfd 3 -noreset -screen 0 "$1" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ "$(wc -l <"$number")" -ge 1 ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local n
  n=$(head -n 1 "$number" | tr -dc 0-9)
  rm -f "$number"
  if [ -z "$n" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
}
