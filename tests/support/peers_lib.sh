# shellcheck shell=bash
# Shell helpers of the tests' loopback peer scripts (sourced, not run).

# Stops the processes whose pids the given files hold and removes the files;
# waits until each is gone, or only a zombie is left for its reaper.
stop_pid_files() { # file...
  local f pid state
  for f in "$@"; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
      case "$state" in "" | Z*) break ;; esac
      sleep 0.1
    done
    rm -f "$f"
  done
}

# Prints count free loopback TCP ports, separated by spaces.
free_ports() { # count
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

# The head of an nginx configuration for a loopback peer kept in dir: pid, logs
# (the access log names method, URI, WebDAV destination and status) and temporary
# files inside dir, documents under root; the caller writes its servers and "}".
nginx_conf_head() { # dir root
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user root root;"
  cat <<CONF
$user
worker_processes 2;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 256; }
http {
  log_format peer '\$request_method \$request_uri "\$http_destination" \$status';
  access_log $1/access.log peer;
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
  client_max_body_size 0;
  root $2;
  ssl_protocols TLSv1.2 TLSv1.3;
CONF
}

# Starts nginx on count free loopback ports (three tries, as a port may be taken
# meanwhile): writer is called with the ports and writes dir/nginx.conf. The ports
# are left in NGINX_PORTS (global); 1 with the logs on stderr when nginx did not start.
# shellcheck disable=SC2034
start_nginx() { # dir count writer
  local ports
  for _ in 1 2 3; do
    ports=$(free_ports "$2")
    # shellcheck disable=SC2086 # the ports are separate arguments
    "$3" $ports
    if nginx -p "$1" -c "$1/nginx.conf" -e "$1/error.log" 2>>"$1/start.log"; then
      NGINX_PORTS=$ports # read by the caller
      return 0
    fi
  done
  echo "nginx did not start:" >&2
  cat "$1/start.log" "$1/error.log" >&2
  return 1
}

# The command of a peer script: start or stop (the script's own functions).
peers_command() { # script cmd
  case "$2" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $1 start|stop DIR" >&2; exit 2 ;;
  esac
}

# In the current folder: a self-signed EC test CA name.pem / name.key.
ec_ca() { # name subject
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.pem" \
    -days 3650 -subj "$2" 2>/dev/null
}

# In the current folder: an EC certificate name.pem / name.key signed by ca.pem,
# with the extensions given as printf %b text.
ec_leaf() { # name subject extensions
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "$2" 2>/dev/null
  printf '%b' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 3650 \
    -extfile "$1.ext" 2>/dev/null
}
