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
# start_nginx registers stop_nginx on EXIT, keeping any EXIT trap set before
# it. A script that sets its own EXIT trap afterwards should call stop_nginx
# from it. stop_nginx may be called more than once.

NGINX_PORT=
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
}

# _nginx_try_port PORT DOCROOT: starts nginx on PORT; true once it answers,
# false (and nothing left running) when it could not start there.
_nginx_try_port() {
  local port=$1 docroot=$2 user_line=
  # Workers of a root master would otherwise drop to an unprivileged user
  # that cannot read a private temporary directory.
  if [[ $(id -u) -eq 0 ]]; then user_line="user root root;"; fi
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
  server {
    listen 127.0.0.1:$port;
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
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
      # shellcheck disable=SC2034 # read by the script that sources this file
      NGINX_PORT=$port
      return 0
    fi
    sleep 0.05
  done
  kill -TERM "$_nginx_pid" 2>/dev/null || true
  wait "$_nginx_pid" 2>/dev/null || true
  _nginx_pid=
  return 1
}

# start_nginx DOCROOT: serves DOCROOT on a free port of 127.0.0.1.
start_nginx() {
  local docroot
  docroot=$(cd "$1" && pwd) || return 1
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

  # A port is free if nginx can bind it; try a few picked at random.
  local attempt port
  for ((attempt = 0; attempt < 20; attempt++)); do
    port=$((20000 + RANDOM % 40000))
    if _nginx_try_port "$port" "$docroot"; then return 0; fi
  done
  echo "nginx.sh: nginx did not start; its log:" >&2
  cat "$_nginx_dir/error.log" >&2 2>/dev/null || true
  return 1
}
