#!/usr/bin/env bash
# The loopback peers of the network client tests, started once per test run.
#   peers.sh start DIR   makes a test CA and certificates with openssl, starts nginx
#                        (WebDAV, Basic auth, TLS, client certificates) on free
#                        loopback ports and the small fake server (echo, Digest,
#                        odd answers); writes DIR/state (KEY=VALUE lines).
#   peers.sh stop DIR    stops what start started (by the pids it recorded).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
. "$here/../support/peers_lib.sh"

stop() {
  stop_pid_files "$dir/nginx.pid" "$dir/fake.pid"
  rm -f "$dir/state"
}

make_certs() {
  local c=$dir/certs
  mkdir -p "$c"
  cd "$c"
  ec_ca ca "/CN=Net Test CA"
  ec_ca other-ca "/CN=Other Test CA"
  ec_leaf server "/CN=localhost" "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
  ec_leaf wronghost "/CN=other.test" "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n"
  ec_leaf client "/CN=terminal" "extendedKeyUsage=clientAuth\n"
  openssl pkcs12 -export -in client.pem -inkey client.key -out client.p12 -passout pass:p12pass
  openssl x509 -in ca.pem -outform DER -out ca.der
  cat other-ca.pem ca.pem >bundle.pem
  openssl crl2pkcs7 -nocrl -certfile other-ca.pem -certfile ca.pem -out ca.p7b
  openssl crl2pkcs7 -nocrl -certfile ca.pem -outform DER -out ca-der.p7b
  openssl crl2pkcs7 -nocrl -out empty.p7b
  printf 'not a bundle' >data.txt
  openssl cms -data_create -in data.txt -outform DER -out data.p7b
  printf 'garbage\n' >garbage.pem
  cd - >/dev/null
}

write_nginx_conf() { # http https wronghost clientcert
  local c=$dir/certs w=$dir/www
  local dav="dav_methods PUT DELETE MOVE; create_full_put_path on; dav_access user:rw group:r all:r;"
  local locations="
    location /dav/ { $dav }
    location /basic/ { $dav auth_basic \"net test\"; auth_basic_user_file $dir/htpasswd; }
    location /slow/ { limit_rate 32k; }
    location = /moved { return 302 /dav/moved-here.txt; }
    location = /busy { return 503 \"busy\"; }
  "
  { nginx_conf_head "$dir" "$w"; cat <<EOF; } >"$dir/nginx.conf"
  server { listen 127.0.0.1:$1; $locations }
  server { listen 127.0.0.1:$2 ssl; ssl_certificate $c/server.pem; ssl_certificate_key $c/server.key; $locations }
  server { listen 127.0.0.1:$3 ssl; ssl_certificate $c/wronghost.pem; ssl_certificate_key $c/wronghost.key; $locations }
  server {
    listen 127.0.0.1:$4 ssl; ssl_certificate $c/server.pem; ssl_certificate_key $c/server.key;
    ssl_verify_client on; ssl_client_certificate $c/ca.pem;
    $locations
  }
}
EOF
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/tmp" "$dir/www/dav" "$dir/www/basic" "$dir/www/slow"
  [ "$(id -u)" -eq 0 ] || chmod 0777 "$dir/www/dav" "$dir/www/basic"
  make_certs
  printf 'netuser:{PLAIN}netpass\n' >"$dir/htpasswd"
  head -c 4194304 /dev/urandom >"$dir/www/slow/long.bin"
  printf 'moved here\n' >"$dir/www/dav/moved-here.txt"

  rm -f "$dir/fake.port"
  setsid /usr/bin/python3 "$here/fake_server.py" "$dir/fake.port" </dev/null >"$dir/fake.log" 2>&1 &
  echo $! >"$dir/fake.pid"

  start_nginx "$dir" 4 write_nginx_conf || { stop; exit 1; }
  read -r p1 p2 p3 p4 <<<"$NGINX_PORTS"
  for _ in $(seq 100); do [ -s "$dir/nginx.pid" ] && [ -s "$dir/fake.port" ] && break; sleep 0.05; done
  [ -s "$dir/fake.port" ] || { echo "fake server did not start:" >&2; cat "$dir/fake.log" >&2; stop; exit 1; }

  cat >"$dir/state" <<EOF
HTTP_PORT=$p1
HTTPS_PORT=$p2
WRONGHOST_PORT=$p3
CLIENTCERT_PORT=$p4
FAKE_PORT=$(cat "$dir/fake.port")
CERTS=$dir/certs
WWW=$dir/www
ACCESS_LOG=$dir/access.log
EOF
  echo "peers up: nginx $p1 $p2 $p3 $p4, fake $(cat "$dir/fake.port")"
}

peers_command "$0" "$cmd"
