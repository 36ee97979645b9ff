#!/usr/bin/python3
"""A fiscal data operator for the tests, written from the server's side of the
exchange: per connection it reads the 30-byte session header and the message,
checks every header field, records the exchange and answers with a header and a
fixed answer body.

  ofd_server.py --dir DIR [--mode MODE] [--answer HEX] [--delay MS]

The listening port goes to DIR/port once the server listens. Each exchange N
leaves DIR/N.hdr and DIR/N.body (what came), DIR/N.answer (header + body sent)
or DIR/N.bad (why the header was refused; the connection is closed unanswered).

Modes: normal (answer, then close), close (close without an answer), slow (answer
after --delay ms), partial (the header and half of the body, then close), zero
(a header with length 0), fnmsg (answer and keep the connection for the next
message, as the FN-message services do).
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recording_server import RecordingServer  # noqa: E402

OFD_SIG = bytes([0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2])
OFD_VERSIONS = (bytes([0x01, 0x05]), bytes([0x01, 0x10]), bytes([0x01, 0x20]))
FNMSG_SIGS = (bytes([0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA2, 0x00, 0x01]),
              bytes([0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA1, 0x00, 0x01]))


def check_header(h, fnmsg):
    if fnmsg:
        if h[0:8] not in FNMSG_SIGS:
            return "signature %s" % h[0:8].hex()
    else:
        if h[0:6] != OFD_SIG:
            return "signature %s" % h[0:6].hex()
        if h[6:8] not in OFD_VERSIONS:
            return "version %s" % h[6:8].hex()
    fn = h[8:24]
    text = fn.rstrip(b" \x00")
    if not text.isdigit() or any(c not in (0x20, 0) for c in fn[len(text):]):
        return "fn number %r" % fn
    if not fnmsg and fn[len(text):] != b" " * (16 - len(text)):
        return "fn padding %r" % fn
    if h[26:30] != bytes([0x14, 0, 0, 0]):
        return "flags %s" % h[26:30].hex()
    return None


class Server(RecordingServer):
    def handle(self, conn):
        mode = self.args.mode
        answer = bytes.fromhex(self.args.answer)
        try:
            while True:
                got = self.receive(conn)
                if got is None:
                    return
                n, h, body = got
                bad = check_header(h, mode == "fnmsg")
                if bad:
                    self.write("%d.bad" % n, bad.encode())
                    return
                if mode == "close":
                    return
                if mode == "slow":
                    time.sleep(self.args.delay / 1000.0)
                size = 0 if mode == "zero" else len(answer)
                reply = bytearray(h)
                reply[24] = size & 0xFF
                reply[25] = size >> 8
                out = bytes(reply) + (answer if size else b"")
                if mode == "partial":
                    out = bytes(reply) + answer[: len(answer) // 2]
                conn.sendall(out)
                self.write("%d.answer" % n, out)
                if mode != "fnmsg":
                    return
        except OSError:
            pass
        finally:
            conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--mode", default="normal",
                   choices=["normal", "close", "slow", "partial", "zero", "fnmsg"])
    p.add_argument("--answer", default="a1b2c3d4e5f60718293a4b5c6d7e8f90")
    p.add_argument("--delay", type=int, default=3000)
    args = p.parse_args()
    Server(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
