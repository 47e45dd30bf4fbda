# shellcheck shell=bash
# Source this file from a benchmark script (bash) to serve a directory over
# HTTP on 127.0.0.1 with nginx, run as the current user from a temporary
# prefix: configuration, pid file, logs and nginx's own temporary files all
# live in one temporary directory and nothing outside it is touched.
#
#   source bench/nginx.sh
#   start_nginx /path/to/docroot       # sets NGINX_PORT
#   curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/file.bin"
#
# With a second argument "tls" it serves the same directory over https with
# HTTP/2 and TLS 1.3 (which nginx 1.22 leaves off unless asked) as well, with
# a self-signed certificate for IP 127.0.0.1 made in the temporary prefix (by
# the openssl command):
#
#   start_nginx /path/to/docroot tls   # also sets NGINX_TLS_PORT, NGINX_CA
#   curl -s --cacert "$NGINX_CA" "https://127.0.0.1:$NGINX_TLS_PORT/file.bin"
#
# Both serve up to 10,000 requests on one kept-alive connection, so that
# neither protocol is held to nginx's default of 1,000.
#
# NGINX_FIXED_PORT, when set, is the one port tried for http (for a program
# with its server address built in); start_nginx fails when it is taken.
#
# NGINX_HTTP_LINES, when set, goes verbatim into the configuration's http
# block (say, "gzip_static on;" to serve a file's .gz to clients that accept
# gzip).
#
# start_nginx registers stop_nginx on EXIT, keeping any EXIT trap set before
# it. A script that sets its own EXIT trap afterwards should call stop_nginx
# from it. stop_nginx may be called more than once.

NGINX_PORT=
NGINX_TLS_PORT=
NGINX_CA=
_nginx_dir=
_nginx_pid=

stop_nginx() {
  if [[ -n $_nginx_pid ]]; then
    kill -TERM "$_nginx_pid" 2>/dev/null || true
    wait "$_nginx_pid" 2>/dev/null || true
    _nginx_pid=
  fi
  if [[ -n $_nginx_dir ]]; then
    rm -rf -- "$_nginx_dir"
    _nginx_dir=
  fi
  NGINX_PORT=
  NGINX_TLS_PORT=
  NGINX_CA=
}

# _nginx_try_port PORT DOCROOT [TLS_PORT]: starts nginx on PORT, and with
# TLS_PORT over https there too; true once it answers, false (and nothing
# left running) when it could not start there.
_nginx_try_port() {
  local port=$1 docroot=$2 tls_port=${3:-} user_line='' tls_lines=''
  # Workers of a root master would otherwise drop to an unprivileged user
  # that cannot read a private temporary directory.
  if [[ $(id -u) -eq 0 ]]; then user_line="user root root;"; fi
  if [[ -n $tls_port ]]; then
    tls_lines="listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $_nginx_dir/cert.pem;
    ssl_certificate_key $_nginx_dir/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;"
  fi
  cat >"$_nginx_dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $_nginx_dir/nginx.pid;
error_log $_nginx_dir/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $_nginx_dir/client_body;
  proxy_temp_path $_nginx_dir/proxy;
  fastcgi_temp_path $_nginx_dir/fastcgi;
  uwsgi_temp_path $_nginx_dir/uwsgi;
  scgi_temp_path $_nginx_dir/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  ${NGINX_HTTP_LINES:-}
  server {
    listen 127.0.0.1:$port;
    $tls_lines
    root $docroot;
  }
}
EOF
  nginx -p "$_nginx_dir" -c "$_nginx_dir/nginx.conf" -e "$_nginx_dir/error.log" &
  _nginx_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$_nginx_pid" 2>/dev/null; then
      wait "$_nginx_pid" 2>/dev/null || true
      _nginx_pid=
      return 1
    fi
    if curl -s -o /dev/null "http://127.0.0.1:$port/" &&
      { [[ -z $tls_port ]] ||
        curl -s -o /dev/null --cacert "$_nginx_dir/cert.pem" "https://127.0.0.1:$tls_port/"; }; then
      # shellcheck disable=SC2034 # read by the script that sources this file
      NGINX_PORT=$port
      if [[ -n $tls_port ]]; then
        # shellcheck disable=SC2034 # read by the script that sources this file
        NGINX_TLS_PORT=$tls_port NGINX_CA=$_nginx_dir/cert.pem
      fi
      return 0
    fi
    sleep 0.05
  done
  kill -TERM "$_nginx_pid" 2>/dev/null || true
  wait "$_nginx_pid" 2>/dev/null || true
  _nginx_pid=
  return 1
}

# start_nginx DOCROOT [tls]: serves DOCROOT on a free port of 127.0.0.1, and
# with "tls" over https with HTTP/2 on a second one.
start_nginx() {
  local docroot tls=
  docroot=$(cd "$1" && pwd) || return 1
  case ${2:-} in
    "") ;;
    tls) tls=1 ;;
    *)
      echo "nginx.sh: start_nginx DOCROOT [tls], not: $2" >&2
      return 1
      ;;
  esac
  command -v nginx >/dev/null || {
    echo "nginx.sh: nginx is not installed" >&2
    return 1
  }
  _nginx_dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-nginx.XXXXXX") || return 1

  local previous
  previous=$(trap -p EXIT)
  if [[ -n $previous ]]; then
    # "trap -- 'command' EXIT": let the shell undo its own quoting.
    eval "set -- $previous"
    # shellcheck disable=SC2064 # the earlier trap ($3) is to be expanded now
    trap "stop_nginx; $3" EXIT
  else
    trap stop_nginx EXIT
  fi
  # Make an interrupt end the script through its EXIT trap.
  [[ -n $(trap -p INT) ]] || trap 'exit 130' INT
  [[ -n $(trap -p TERM) ]] || trap 'exit 143' TERM

  if [[ -n $tls ]]; then
    # An EC key is made in milliseconds; the certificate outlives any run.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=bench nginx" -addext "subjectAltName=IP:127.0.0.1" \
      -keyout "$_nginx_dir/key.pem" -out "$_nginx_dir/cert.pem" -batch 2>/dev/null || {
      echo "nginx.sh: openssl could not make a certificate" >&2
      return 1
    }
  fi

  # A port is free if nginx can bind it; try a few picked at random.
  local attempt port tls_port=
  for ((attempt = 0; attempt < 20; attempt++)); do
    port=${NGINX_FIXED_PORT:-$((20000 + RANDOM % 40000))}
    if [[ -n $tls ]]; then tls_port=$((20000 + RANDOM % 40000)); fi
    [[ $tls_port != "$port" ]] || continue
    if _nginx_try_port "$port" "$docroot" "$tls_port"; then return 0; fi
    [[ -z ${NGINX_FIXED_PORT:-} ]] || break
  done
  echo "nginx.sh: nginx did not start; its log:" >&2
  cat "$_nginx_dir/error.log" >&2 2>/dev/null || true
  return 1
}
