#!/usr/bin/env bash
# The back-office server kit on loopback, for every test of the exchange with the
# back office (route sheets, orders, report packages, updates).
#   backoffice.sh start DIR   starts nginx (WebDAV with Basic authentication, plain
#                             and TLS), a pyftpdlib plain-FTP server, vsftpd with
#                             implicit FTPS and OpenSSH's sshd for SFTP (these two
#                             through tests/app_core_ftp/peers.sh, which gives them
#                             a test user in a private mount namespace; root only),
#                             and the answer writer; writes DIR/state.
#   backoffice.sh start-http DIR
#                             the same with nginx and the answer writer only (the
#                             sample back office of scripts/run); FTP_PORT,
#                             FTPS_PORT and SSH_PORT are 0 in DIR/state.
#   backoffice.sh stop DIR    stops what start started.
# Both starts add the slow door (slow_peer.py http) in front of the plain-http
# nginx: SLOW_PORT serves the same folders, and a folder's "slow.conf" makes it
# trickle or send endless answers (see that script).
#
# Served folders (each test makes a folder of its own inside them, mode 0777):
#   WWW_BO   http://127.0.0.1:PORT/bo/, https://localhost:PORT/bo/ (Basic: BO_USER / BO_PASS; CA)
#            http://127.0.0.1:SLOW_PORT/bo/ (the same, through the slow door)
#   FTP_BO   ftp://127.0.0.1:FTP_PORT/        (pyftpdlib, BO_USER / BO_PASS)
#   FTPS_BO  ftps://localhost:FTPS_PORT/bo/   (vsftpd chroot, SYS_USER / SYS_PASS; CA FTPS_CA)
#   SFTP_BO  sftp://127.0.0.1:SSH_PORT<SFTP_BO> (absolute path, SYS_USER / SYS_PASS)
# The answer writer (backoffice_answers.py) watches all four; its switches are
# the file "answer.conf" in the folder of the request (see that script).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|start-http|stop DIR" >&2; exit 2; }
dir=$(realpath -m "$dir")
. "$here/peers_lib.sh"

BO_USER=agent
BO_PASS=secret1

stop() {
  stop_pid_files "$dir/nginx.pid" "$dir/ftp.pid" "$dir/answers.pid" "$dir/slow.pid"
  [ -d "$dir/sys" ] && bash "$here/../app_core_ftp/peers.sh" stop "$dir/sys" >/dev/null 2>&1 || true
  rm -f "$dir/state"
}

make_certs() {
  local c=$dir/certs
  mkdir -p "$c"
  (
    cd "$c"
    ec_ca ca "/CN=Back Office Test CA"
    ec_leaf server "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
  )
}

write_nginx_conf() { # http https
  local c=$dir/certs
  # No create_full_put_path: the terminal relies on the folders the back office made.
  local loc="location /bo/ { dav_methods PUT DELETE MOVE; dav_access user:rw group:rw all:rw;
      auth_basic \"back office\"; auth_basic_user_file $dir/htpasswd; }"
  { nginx_conf_head "$dir" "$dir/www"; cat <<CONF; } >"$dir/nginx.conf"
  server { listen 127.0.0.1:$1; $loc }
  server { listen 127.0.0.1:$2 ssl; ssl_certificate $c/server.pem; ssl_certificate_key $c/server.key; $loc }
}
CONF
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/tmp" "$dir/www/bo" "$dir/ftp"
  chmod 0777 "$dir/www/bo" "$dir/ftp"
  make_certs
  printf '%s:%s\n' "$BO_USER" "$(openssl passwd -apr1 "$BO_PASS")" >"$dir/htpasswd"

  local p1 p2
  start_nginx "$dir" 2 write_nginx_conf || { stop; exit 1; }
  read -r p1 p2 <<<"$NGINX_PORTS"

  rm -f "$dir/ftp.port" "$dir/slow.port"
  setsid /usr/bin/python3 "$here/slow_peer.py" http "$dir/www" "$p1" "$dir/slow.port" \
    </dev/null >"$dir/slow.log" 2>&1 &
  echo $! >"$dir/slow.pid"
  if [ "$http_only" = 1 ]; then
    echo 0 >"$dir/ftp.port"
  else
    setsid /usr/bin/python3 "$here/backoffice_ftp.py" "$dir/ftp" "$BO_USER" "$BO_PASS" "$dir/ftp.port" \
      </dev/null >"$dir/ftp.log" 2>&1 &
    echo $! >"$dir/ftp.pid"
  fi

  # vsftpd (implicit FTPS) and sshd (SFTP) with their test user: root only.
  local full=partial ftps=0 ssh=0 sysuser="" syspass="" sftp=""
  if [ "$http_only" = 0 ] && [ "$(id -u)" -eq 0 ] && bash "$here/../app_core_ftp/peers.sh" start "$dir/sys" >"$dir/sys.log" 2>&1; then
    local s=$dir/sys/state
    ftps=$(sed -n 's/^FTPS_PORT=//p' "$s")
    ssh=$(sed -n 's/^SSH_PORT=//p' "$s")
    sysuser=$(sed -n 's/^USER=//p' "$s")
    syspass=$(sed -n 's/^PASSWORD=//p' "$s")
    [ "$(sed -n 's/^PEERS=//p' "$s")" = full ] && full=full
    mkdir -p "$dir/sys/ftp/bo" "$dir/sys/sftp/bo"
    chmod 0777 "$dir/sys/ftp/bo" "$dir/sys/sftp/bo"
    sftp=$dir/sys/sftp/bo
  fi

  setsid /usr/bin/python3 "$here/backoffice_answers.py" "$dir/www/bo" "$dir/ftp" "$dir/sys/ftp/bo" "$dir/sys/sftp/bo" \
    </dev/null >"$dir/answers.log" 2>&1 &
  echo $! >"$dir/answers.pid"

  for _ in $(seq 100); do [ -s "$dir/nginx.pid" ] && [ -s "$dir/ftp.port" ] && break; sleep 0.05; done
  [ -s "$dir/ftp.port" ] || { echo "FTP server did not start:" >&2; cat "$dir/ftp.log" >&2; stop; exit 1; }
  for _ in $(seq 100); do [ -s "$dir/slow.port" ] && break; sleep 0.05; done
  [ -s "$dir/slow.port" ] || { echo "the slow door did not start:" >&2; cat "$dir/slow.log" >&2; stop; exit 1; }

  cat >"$dir/state" <<STATE
PEERS=$full
HTTP_PORT=$p1
HTTPS_PORT=$p2
SLOW_PORT=$(cat "$dir/slow.port")
SLOW_LOG=$dir/slow.log
FTP_PORT=$(cat "$dir/ftp.port")
FTPS_PORT=$ftps
SSH_PORT=$ssh
BO_USER=$BO_USER
BO_PASS=$BO_PASS
SYS_USER=$sysuser
SYS_PASS=$syspass
CA=$dir/certs/ca.pem
FTPS_CA=$dir/sys/certs/ca.pem
WWW_BO=$dir/www/bo
FTP_BO=$dir/ftp
FTPS_BO=$dir/sys/ftp/bo
SFTP_BO=$sftp
ACCESS_LOG=$dir/access.log
DIR=$dir
STATE
  echo "back office up ($full): http $p1 (slow $(cat "$dir/slow.port")), https $p2, ftp $(cat "$dir/ftp.port"), ftps $ftps, sftp $ssh"
}

http_only=0
if [ "$cmd" = start-http ]; then
  http_only=1
  cmd=start
fi
peers_command "$0" "$cmd"
