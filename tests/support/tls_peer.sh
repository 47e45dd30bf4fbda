#!/usr/bin/env bash
# The https peer of the Windows build's TLS tests, as a CTest fixture:
#   tls_peer.sh start DIR   makes a test CA, a certificate it signs for the
#                           name localhost, and a second CA that signed
#                           nothing, in DIR; starts tls_peer_server.py with
#                           them and returns once DIR/port holds its port.
#   tls_peer.sh stop DIR    ends that server.
# Files in DIR: ca.pem, other-ca.pem, port (and the keys, pid, log).
set -euo pipefail
action=$1
dir=$2
here=$(dirname "$(readlink -f "$0")")

stop() {
  if [[ -f $dir/pid ]]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f -- "$dir/pid"
  fi
}

case $action in
  start)
    stop
    rm -rf -- "$dir"
    mkdir -p -- "$dir"
    cd "$dir"
    # Quiet, and short-lived: the certificates live for one run.
    for ca in ca other-ca; do
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Moltaro test $ca" \
        -keyout "$ca.key" -out "$ca.pem" 2>/dev/null
    done
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key \
      -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem 2>/dev/null
    setsid python3 "$here/tls_peer_server.py" \
      server.pem server.key port >server.log 2>&1 </dev/null &
    echo $! >pid
    for _ in $(seq 100); do
      [[ -s port ]] && exit 0
      kill -0 "$(cat pid)" 2>/dev/null || break
      sleep 0.1
    done
    echo "tls_peer.sh: the server did not start:" >&2
    cat server.log >&2
    stop
    exit 1
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: tls_peer.sh start|stop DIR" >&2
    exit 2
    ;;
esac
