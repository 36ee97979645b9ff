# Plain FTP back office for the tests: pyftpdlib serving one folder to one user
# on a free loopback port (written to the port file once listening).
#
# As the http kit's slow door, it can hand a download over one byte at a time,
# as a back office behind a half-dead link does: a RETR of a file whose folder
# holds "slow.conf" (key=value lines) is slowed when the file's name matches
#   match=PATTERN    the file names slowed (shell pattern; default "*")
#   interval=S       seconds between two bytes (default 1)
# Each slowed download is logged to stdout as "slow RETR NAME" once its first
# byte is sent, and "slow-end NAME SENT" when the client went away (SENT bytes
# written) or the file was all given.
import fnmatch
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, port_file = sys.argv[1:5]


def log(*words):
    print(*words, flush=True)


def slow_conf(path):
    """The interval of a slowed file, or None."""
    try:
        with open(os.path.join(os.path.dirname(path), "slow.conf"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    c = {"match": "*", "interval": "1"}
    for line in lines:
        if "=" in line:
            k, v = line.split("=", 1)
            c[k.strip()] = v.strip()
    if not fnmatch.fnmatchcase(os.path.basename(path), c["match"]):
        return None
    return float(c["interval"])


class Handler(FTPHandler):
    slow = None  # (name, interval) of the download about to start

    def ftp_RETR(self, file):
        interval = slow_conf(file)
        self.slow = (os.path.basename(file), interval) if interval is not None else None
        return super().ftp_RETR(file)


class SlowDtp(DTPHandler):
    trickle = None
    sent = 0

    def push_with_producer(self, producer):
        self.trickle = self.cmd_channel.slow
        self.cmd_channel.slow = None
        return super().push_with_producer(producer)

    def send(self, data):
        if not self.trickle:
            return super().send(data)
        if self.sent == 0:
            log("slow RETR", self.trickle[0])
        n = super().send(data[:1])
        self.sent += max(n, 0)

        def wake():
            if not self._closed:
                self.add_channel(events=self.ioloop.WRITE)

        # Off the loop until the next byte is due.
        self.del_channel()
        self.ioloop.call_later(self.trickle[1], wake)
        return n

    def close(self):
        if self.trickle and not self._closed:
            log("slow-end", self.trickle[0], self.sent)
            self.trickle = None
        return super().close()


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = Handler
handler.authorizer = authorizer
handler.permit_foreign_addresses = False
handler.dtp_handler = SlowDtp
handler.use_sendfile = False
server = FTPServer(("127.0.0.1", 0), handler)
tmp = port_file + ".part"
with open(tmp, "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(tmp, port_file)
server.serve_forever()
