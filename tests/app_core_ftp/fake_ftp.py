#!/usr/bin/python3
"""FTP peer with odd manners, on pyftpdlib, for what vsftpd cannot show.

    fake_ftp.py ROOT STATE CERT KEY

Serves plain FTP, implicit FTPS (TLS from the first byte) and implicit FTPS
limited to TLS 1.2 on free loopback ports, written as "PLAIN=port", "TLS=port"
and "TLS12=port" lines into STATE once listening.

Every login name has the form "<manner>.<tag>" with the password "fakepass"; the
tag names the session's home (ROOT/<tag>, made on login) and its command log
(ROOT/<tag>.log, one received line per line). The manner picks the peer's
behaviour:
    plain     an ordinary server (a greeting and a 230 reply of several lines)
    oddpasv   PASV answers with the address 10.9.8.7
    badpasv   PASV answers with a 227 line without numbers
    deadpasv  PASV names a port where nothing listens
    nopbsz    PBSZ is refused with 502
    longline  USER is answered by 300 characters without a line end
    closeme   USER closes the connection in order
    resetme   USER resets the connection
    flood220  USER is answered by "220" lines without end, as fast as they go
    trickle   USER is answered by a reply of several lines without end, one
              byte every 0.1 s (never idle long enough for a time-out)
    slowsize  SIZE is answered so, after an ordinary login
A peer without end gives up after a minute and closes the connection, so a
client that does not stop by itself ends all the same (and its test fails).
On every server: PBSZ with anything but 0 gets 501; RETR of a file named
"stall.bin" sends the file and then keeps the data connection open and silent;
RETR of "trickle.bin" sends the file one byte every 0.1 s;
STOR of "reject.bin" resets the data connection and answers 426.
"""
import os
import socket
import struct
import sys
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer
from OpenSSL import SSL

ROOT, STATE, CERT, KEY = sys.argv[1:5]
PASSWORD = "fakepass"
MANNERS = ("plain", "oddpasv", "badpasv", "deadpasv", "nopbsz", "longline", "closeme", "resetme", "flood220",
           "trickle", "slowsize")
ENDLESS_FOR = 60.0


def split_name(username):
    manner, _, tag = username.partition(".")
    return manner, tag


class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        manner, tag = split_name(username)
        if manner not in MANNERS or not tag or "/" in tag or tag.startswith(".") or password != PASSWORD:
            raise AuthenticationFailed("Authentication failed.")

    def get_home_dir(self, username):
        home = os.path.join(ROOT, split_name(username)[1])
        os.makedirs(home, exist_ok=True)
        return home

    def has_user(self, username):
        return split_name(username)[0] in MANNERS

    def has_perm(self, username, perm, path=None):
        return True

    def get_perms(self, username):
        return "elradfmwMT"

    def get_msg_login(self, username):
        # Longer than one line: sent as "230-..." lines and a closing "230 ".
        return "Welcome to the fake peer.\nThis line has no code of its own.\nAnd neither has this one."

    def get_msg_quit(self, username):
        return "Goodbye."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


def quiet_close(dtp):
    """Resets the data connection (unread data and a zero linger)."""
    try:
        dtp.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass


class Manners:
    """What both handlers share."""

    use_sendfile = False
    auth_failed_timeout = 0.01
    banner = "fake peer"
    stall = False
    trickle = False
    reject = False
    log_name = None

    def handle(self):
        self.on_connect()
        if not self._closed and not self._closing:
            self.push("220-fake peer ready\r\n220-a greeting of several lines\r\n220 go ahead\r\n")

    def pre_process_command(self, line, cmd, arg):
        if cmd == "USER" and arg:
            manner, tag = split_name(arg)
            if tag and "/" not in tag and not tag.startswith("."):
                self.log_name = os.path.join(ROOT, tag + ".log")
        if self.log_name:
            with open(self.log_name, "a") as f:
                f.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)

    def manner(self):
        return split_name(self.username or "")[0]

    def endless(self, pattern, interval, step):
        """Sends pattern over and over, step bytes every interval seconds."""
        end = time.monotonic() + ENDLESS_FOR
        state = {"at": 0}

        def more():
            if self._closed or self._closing:
                return
            if time.monotonic() > end:
                self.close()
                return
            # Only what the client took: an unread flood must not fill memory.
            if not self.producer_fifo:
                at = state["at"]
                chunk = (pattern * (step // len(pattern) + 2))[at:at + step]
                state["at"] = (at + step) % len(pattern)
                self.push(chunk)
            self.ioloop.call_later(interval, more)

        more()

    def ftp_USER(self, line):
        manner = split_name(line)[0]
        if manner == "longline":
            self.push("331 " + "x" * 300)
            return
        if manner == "closeme":
            self.close()
            return
        if manner == "resetme":
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close()
            return
        if manner == "flood220":
            self.endless("220 still greeting\r\n", 0.001, 4000)
            return
        if manner == "trickle":
            self.push("331-wait for it\r\n")
            self.endless(" still coming\r\n", 0.1, 1)
            return
        super().ftp_USER(line)

    def ftp_SIZE(self, path):
        if self.manner() == "slowsize":
            self.push("213-wait for it\r\n")
            self.endless(" still coming\r\n", 0.1, 1)
            return
        return super().ftp_SIZE(path)

    def respond(self, resp, *args, **kwargs):
        if resp.startswith("227 "):
            if self.manner() == "oddpasv":
                numbers = resp[resp.index("(") + 1:resp.index(")")].split(",")
                resp = "227 Entering passive mode (10,9,8,7,%s,%s)." % (numbers[4], numbers[5])
            elif self.manner() == "badpasv":
                resp = "227 Entering passive mode."
            elif self.manner() == "deadpasv":
                resp = "227 Entering passive mode (127,0,0,1,0,1)."
        return super().respond(resp, *args, **kwargs)

    def ftp_RETR(self, file):
        self.stall = os.path.basename(file) == "stall.bin"
        self.trickle = os.path.basename(file) == "trickle.bin"
        return super().ftp_RETR(file)

    def ftp_STOR(self, file, mode="w"):
        self.reject = os.path.basename(file) == "reject.bin"
        return super().ftp_STOR(file, mode)


class DtpManners:
    watching = False

    def close_when_done(self):
        if self.cmd_channel.stall:
            self.cmd_channel.stall = False
            self.ioloop.call_later(0.1, self.watch_close)
            return  # sends what there is; then silent, and open
        super().close_when_done()

    def watch_close(self):
        # Once all is sent, a stalled channel still notices the client closing it
        # (and answers 226).
        if self._closed:
            return
        if self.producer_fifo:
            self.ioloop.call_later(0.1, self.watch_close)
        else:
            self.watching = True
            self.modify_ioloop_events(self.ioloop.READ)

    def readable(self):
        return self.watching or super().readable()

    def send(self, data):
        if not self.cmd_channel.trickle:
            return super().send(data)
        sent = super().send(data[:1])

        def wake():
            if not self._closed:
                self.add_channel(events=self.ioloop.WRITE)

        # Off the loop until the next byte is due.
        self.del_channel()
        self.ioloop.call_later(0.1, wake)
        return sent

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        if self.cmd_channel.reject:
            self.cmd_channel.reject = False
            quiet_close(self)
            self._resp = ("426 Connection closed; transfer aborted.", lambda *a, **k: None)
            self.close()


class PlainDtp(DtpManners, DTPHandler):
    pass


class TlsDtp(DtpManners, TLS_DTPHandler):
    pass


class PlainHandler(Manners, FTPHandler):
    dtp_handler = PlainDtp


class ImplicitTlsHandler(Manners, TLS_FTPHandler):
    dtp_handler = TlsDtp
    certfile = CERT
    keyfile = KEY

    def handle(self):
        # TLS from the first byte; the greeting goes out once it is up.
        self.secure_connection(self.ssl_context)
        super().handle()

    def ftp_PBSZ(self, line):
        if self.manner() == "nopbsz":
            self.respond("502 PBSZ not implemented here.")
        elif line.strip() != "0":
            self.respond("501 PBSZ=0 only.")
        else:
            super().ftp_PBSZ(line)


class ImplicitTls12Handler(ImplicitTlsHandler):
    ssl_context = None


def tls12_context():
    context = SSL.Context(SSL.SSLv23_METHOD)
    context.use_certificate_chain_file(CERT)
    context.use_privatekey_file(KEY)
    context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | SSL.OP_NO_TLSv1_3)
    return context


def main():
    os.makedirs(ROOT, exist_ok=True)
    authorizer = Authorizer()
    loop = IOLoop.instance()
    ports = {}
    ImplicitTls12Handler.ssl_context = tls12_context()
    for name, handler in (("PLAIN", PlainHandler), ("TLS", ImplicitTlsHandler), ("TLS12", ImplicitTls12Handler)):
        handler.authorizer = authorizer
        handler.passive_ports = None
        handler.masquerade_address = None
        server = FTPServer(("127.0.0.1", 0), handler, ioloop=loop)
        ports[name] = server.address[1]
    with open(STATE + ".tmp", "w") as f:
        for name, port in ports.items():
            f.write("%s=%d\n" % (name, port))
    os.rename(STATE + ".tmp", STATE)
    loop.loop(timeout=0.2)


if __name__ == "__main__":
    main()
