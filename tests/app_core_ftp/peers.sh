#!/usr/bin/env bash
# The loopback peers of the FTP and SFTP client tests, started once per test run.
#   peers.sh start DIR   makes a test CA and certificates with openssl, a test user
#                        and SSH keys, and starts vsftpd (plain FTP and implicit
#                        FTPS), OpenSSH's sshd (SFTP) and the pyftpdlib peer
#                        (fake_ftp.py) on free loopback ports; writes DIR/state
#                        (KEY=VALUE lines).
#   peers.sh stop DIR    stops what start started (by the pids it recorded).
#
# vsftpd and sshd log users in from the system's user database. They run in a
# private mount namespace in which /etc/passwd, /etc/shadow, /etc/group and
# vsftpd's PAM file are the test's own copies with one added test user, so the
# machine's users stay as they are. That needs root (CI runs as root); without
# it the state says PEERS=partial and the tests of those servers are skipped.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir=$(realpath -m "$dir")
. "$here/../support/peers_lib.sh"

USER_NAME=cashftp
USER_PASS=ftppass
KEY_PASS=keypass

stop() {
  stop_pid_files "$dir"/*.pid
  rm -f "$dir/state"
}

make_certs() {
  local c=$dir/certs
  mkdir -p "$c"
  (
    cd "$c"
    local rsa=(-newkey rsa:2048 -nodes)
    openssl req -x509 "${rsa[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Ftp Test CA" 2>/dev/null
    openssl req -x509 "${rsa[@]}" -keyout other-ca.key -out other-ca.pem -days 3650 -subj "/CN=Other Test CA" 2>/dev/null
    openssl req "${rsa[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
      -extfile server.ext 2>/dev/null
    openssl crl2pkcs7 -nocrl -certfile other-ca.pem -certfile ca.pem -out ca.p7b
    openssl crl2pkcs7 -nocrl -out empty.p7b
    printf 'garbage\n' >garbage.pem
  )
}

make_ssh_keys() {
  local s=$dir/ssh
  mkdir -p "$s"
  ssh-keygen -q -t ed25519 -N "" -C "" -f "$s/host_ed25519" </dev/null
  ssh-keygen -q -t ed25519 -N "" -C "" -f "$s/other_host_ed25519" </dev/null
  ssh-keygen -q -t ed25519 -N "" -C "terminal" -f "$s/client_ed25519" </dev/null
  ssh-keygen -q -t ed25519 -N "$KEY_PASS" -C "terminal" -f "$s/client_locked_ed25519" </dev/null
  ssh-keygen -q -t ed25519 -N "" -C "stranger" -f "$s/stranger_ed25519" </dev/null
  cat "$s/client_ed25519.pub" "$s/client_locked_ed25519.pub" >"$s/authorized_keys"
  chmod 0600 "$s"/*
  chmod 0644 "$s"/*.pub "$s/authorized_keys"
}

# The test's own user database and PAM file for the namespace.
make_users() {
  local e=$dir/etc
  mkdir -p "$e" "$dir/home"
  local uid=64123
  cp /etc/passwd "$e/passwd"
  cp /etc/group "$e/group"
  cp /etc/shadow "$e/shadow"
  echo "$USER_NAME:x:$uid:$uid:ftp test:$dir/home:/bin/sh" >>"$e/passwd"
  echo "$USER_NAME:x:$uid:" >>"$e/group"
  echo "$USER_NAME:$(openssl passwd -6 "$USER_PASS"):19000:0:99999:7:::" >>"$e/shadow"
  chmod 0640 "$e/shadow"
  printf 'auth required pam_unix.so nodelay\naccount required pam_unix.so\nsession required pam_permit.so\n' \
    >"$e/pam-vsftpd"
  chown "$uid:$uid" "$dir/home"
}

write_vsftpd_conf() { # file port implicit-tls
  local tls=""
  if [ "$3" = yes ]; then
    tls="ssl_enable=YES
implicit_ssl=YES
rsa_cert_file=$dir/certs/server.pem
rsa_private_key_file=$dir/certs/server.key
ssl_ciphers=HIGH
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES"
  fi
  cat >"$1" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$dir/ftp
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
userlist_enable=NO
delay_failed_login=0
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$1.log
$tls
EOF
}

write_sshd_conf() { # port
  cat >"$dir/sshd_config" <<EOF
Port $1
ListenAddress 127.0.0.1
HostKey $dir/ssh/host_ed25519
PidFile none
UsePAM no
PermitRootLogin no
AllowUsers $USER_NAME
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $dir/ssh/authorized_keys
StrictModes no
Subsystem sftp internal-sftp
LogLevel VERBOSE
EOF
}

listening() { # port (looked up, not connected to: a probe would be a session)
  [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

# Runs inside the private mount namespace: the test's user database in place,
# then the servers.
inner() {
  mount --bind "$dir/etc/passwd" /etc/passwd
  mount --bind "$dir/etc/group" /etc/group
  mount --bind "$dir/etc/shadow" /etc/shadow
  mount --bind "$dir/etc/pam-vsftpd" /etc/pam.d/vsftpd
  # sshd's privilege separation directory, in this namespace only.
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/sshd
  /usr/sbin/vsftpd "$dir/vsftpd-plain.conf" </dev/null >>"$dir/vsftpd-plain.out" 2>&1 &
  echo $! >"$dir/vsftpd-plain.pid"
  /usr/sbin/vsftpd "$dir/vsftpd-ftps.conf" </dev/null >>"$dir/vsftpd-ftps.out" 2>&1 &
  echo $! >"$dir/vsftpd-ftps.pid"
  /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >>"$dir/sshd.out" 2>&1 &
  echo $! >"$dir/sshd.pid"
  wait
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/ftp" "$dir/sftp" "$dir/fake" "$dir/empty"
  chmod 0777 "$dir/ftp" "$dir/sftp"
  make_certs
  make_ssh_keys

  rm -f "$dir/fake.state"
  setsid /usr/bin/python3 "$here/fake_ftp.py" "$dir/fake" "$dir/fake.state" "$dir/certs/server.pem" \
    "$dir/certs/server.key" </dev/null >"$dir/fake.log" 2>&1 &
  echo $! >"$dir/fake.pid"

  local peers=partial p1=0 p2=0 p3=0
  if [ "$(id -u)" -eq 0 ]; then
    make_users
    read -r p1 p2 p3 < <(free_ports 3)
    write_vsftpd_conf "$dir/vsftpd-plain.conf" "$p1" no
    write_vsftpd_conf "$dir/vsftpd-ftps.conf" "$p2" yes
    write_sshd_conf "$p3"
    setsid unshare --mount --propagation private bash "$here/peers.sh" inner "$dir" </dev/null \
      >"$dir/inner.log" 2>&1 &
    echo $! >"$dir/namespace.pid"
    for _ in $(seq 100); do
      listening "$p1" && listening "$p2" && listening "$p3" && break
      sleep 0.1
    done
    if ! { listening "$p1" && listening "$p2" && listening "$p3"; }; then
      echo "vsftpd or sshd did not start:" >&2
      cat "$dir/inner.log" "$dir"/*.out "$dir/sshd.log" >&2 2>/dev/null || true
      stop
      exit 1
    fi
    peers=full
  fi
  for _ in $(seq 100); do [ -s "$dir/fake.state" ] && break; sleep 0.05; done
  [ -s "$dir/fake.state" ] || { echo "fake FTP peer did not start:" >&2; cat "$dir/fake.log" >&2; stop; exit 1; }

  cat >"$dir/state" <<EOF
PEERS=$peers
FTP_PORT=$p1
FTPS_PORT=$p2
SSH_PORT=$p3
FAKE_$(sed -n 's/^PLAIN=/PLAIN_PORT=/p' "$dir/fake.state")
FAKE_$(sed -n 's/^TLS=/TLS_PORT=/p' "$dir/fake.state")
FAKE_$(sed -n 's/^TLS12=/TLS12_PORT=/p' "$dir/fake.state")
USER=$USER_NAME
PASSWORD=$USER_PASS
KEY_PASSWORD=$KEY_PASS
DIR=$dir
EOF
  echo "peers up ($peers): vsftpd $p1 $p2, sshd $p3, $(tr '\n' ' ' <"$dir/fake.state")"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  inner) inner ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
