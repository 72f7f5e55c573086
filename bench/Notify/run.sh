#!/bin/sh
# Starts aiosmtpd (STARTTLS, AUTH LOGIN, a certificate made here) and
# pyftpdlib on ports they pick, then runs the mail and FTP benchmark against
# curl doing the same.
#   run.sh <build dir> [count] [file MB]
set -eu
build=${1:-build}
count=${2:-100}
mb=${3:-4}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_notify_bench.XXXXXX")
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/mail" "$work/ftp"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
/usr/bin/python3 "$here/tests/peers/smtp_peer.py" 0 "$work/mail" starttls "$work/cert.pem" "$work/key.pem" \
    >"$work/smtp.port" 2>/dev/null &
pids="$pids $!"
/usr/bin/python3 "$here/tests/peers/ftp_peer.py" 0 "$work/ftp" >"$work/ftp.port" 2>/dev/null &
pids="$pids $!"
for f in smtp ftp; do
    n=0
    while [ ! -s "$work/$f.port" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
done
"$build/bench/Notify/qv_notify_bench" "$(head -1 "$work/smtp.port")" "$(head -1 "$work/ftp.port")" \
    "$work/cert.pem" "$work" "$count" "$mb"
