#!/bin/bash
# Runs a command on an X display of its own: an Xvfb server that picks a free
# display number itself (-displayfd), so tests started at the same moment
# never race for one, as xvfb-run -a's search of lock files can. The server
# ends with the command, whose exit status this script returns.
#
#   on_display.sh [WIDTHxHEIGHTxDEPTH] -- command [arguments...]
set -u
screen=1280x1024x24
if [ "${1:-}" != "--" ]; then
    screen=$1
    shift
fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "on_display.sh: no command" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv_display.XXXXXX") || exit 2
cleanup() {
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
server=$!
# The server writes its display number once it accepts clients.
if ! read -r -t 60 number <"$work/display"; then
    echo "on_display.sh: Xvfb did not start:" >&2
    cat "$work/server.log" >&2
    exit 2
fi
DISPLAY=":$number" "$@"
status=$?
exit $status
