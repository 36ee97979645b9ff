#!/usr/bin/python3
"""An OISM server for the tests, written from the server's side of the exchange:
per connection it reads the 30-byte header (signature DD 80 CA A1, code 82 A2,
00 01, the FN number, the little-endian body length, flags 14 00, 00 00) and the
message, records both and answers with a header and a receipt.

  oism_server.py --dir DIR [--mode MODE]

The receipt for a message is: its own length (16 bits, LE), the notification's
number (the message's bytes 4-7, as the controller emulator numbers them), and a
status byte (0 accepted). A check of a marking code (bytes 4-7 FF FF FF FF, the
code from byte 8 on) is answered the same way, and refused (status 2) when the
code is no marking code: what the marking system holds are GS1 codes (01, a
GTIN with its check digit, 21 and a serial, groups after a GS), 29-character
pack codes, EAN-8, EAN-13 and ITF-14 codes, fur tags and excise stamps. The listening port goes to DIR/port. Exchange N leaves
DIR/N.hdr and DIR/N.body (what came) and DIR/N.answer (what was sent), or DIR/N.bad
(why the header was refused; the connection is closed unanswered).

Modes: normal (answer, then close), silent (take the message, never answer),
keys (the key server: answer every message of a connection with a 16-byte key
block and keep the connection; DIR/N.conn holds the connection's number),
zero (a header with length 0), short (a header promising more than is sent,
then close), reject (status byte 5), long (the receipt's own length field
claims more bytes than the body holds).
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recording_server import RecordingServer, read_exact  # noqa: E402

SIGNATURES = (bytes([0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA2, 0x00, 0x01]),  # notifications, checks
              bytes([0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA1, 0x00, 0x01]))  # key update


CHECK = bytes([0xFF, 0xFF, 0xFF, 0xFF])
GS = 0x1D


def gtin_ok(d):
    if len(d) < 8 or not d.isdigit():
        return False
    total = sum(int(c) * (3 if (len(d) - 1 - i) % 2 else 1) for i, c in enumerate(d[:-1]))
    return (10 - total % 10) % 10 == int(d[-1])


def printable(b):
    return len(b) > 0 and all(0x21 <= c <= 0x7E for c in b)


def is_marking_code(code):
    n = len(code)
    text = code.decode("latin-1")
    if n in (8, 13, 14) and gtin_ok(text):
        return True
    if n >= 20 and text.startswith("01") and gtin_ok(text[2:16]) and text[16:18] == "21":
        end = code.find(bytes([GS]), 18)
        serial = code[18:] if end < 0 else code[18:end]
        return len(serial) <= 20 and printable(serial) and (end < 0 or end + 1 < n)
    if n == 29:
        return gtin_ok(text[:14]) and printable(code[14:])
    if n == 20:
        return (text[0:2].isalpha() and text[0:2].isupper() and text[2] == "-" and text[3:9].isdigit()
                and text[9] == "-" and text[10:13].isalpha() and text[10:13].isupper() and text[13:20].isdigit())
    return n in (68, 150) and printable(code)


def check_header(h):
    if h[0:8] not in SIGNATURES:
        return "signature %s" % h[0:8].hex()
    fn = h[8:24]
    if not fn.isdigit():
        return "fn number %r" % fn
    if h[26:30] != bytes([0x14, 0, 0, 0]):
        return "flags %s" % h[26:30].hex()
    return None


class Server(RecordingServer):
    def __init__(self, args):
        super().__init__(args)
        self.conns = 0

    def handle(self, conn):
        mode = self.args.mode
        with self.lock:
            self.conns += 1
            number = self.conns
        try:
            while mode == "keys":
                h = read_exact(conn, 30)
                if h is None:
                    return
                n = self.next_index()
                body = read_exact(conn, h[24] | h[25] << 8)
                if body is None:
                    return
                self.write("%d.hdr" % n, h)
                self.write("%d.body" % n, body)
                self.write("%d.conn" % n, str(number).encode())
                bad = check_header(h)
                if bad:
                    self.write("%d.bad" % n, bad.encode())
                    return
                keys = bytes(range(0x40, 0x50))
                reply = bytearray(h)
                reply[24] = len(keys)
                reply[25] = 0
                conn.sendall(bytes(reply) + keys)
                self.write("%d.answer" % n, bytes(reply) + keys)
            got = self.receive(conn)
            if got is None:
                return
            n, h, body = got
            bad = check_header(h)
            if bad:
                self.write("%d.bad" % n, bad.encode())
                return
            if mode == "silent":
                time.sleep(600)
                return
            status = 5 if mode == "reject" else 0
            if status == 0 and body[4:8] == CHECK and not is_marking_code(body[8:]):
                status = 2
            receipt = bytes([7, 0]) + body[4:8].ljust(4, b"\0") + bytes([status])
            if mode == "long":
                receipt = bytes([40, 0]) + receipt[2:]
            size = 0 if mode == "zero" else len(receipt)
            if mode == "short":
                size = len(receipt) + 10
            reply = bytearray(h)
            reply[24] = size & 0xFF
            reply[25] = size >> 8
            out = bytes(reply) + (receipt if mode != "zero" else b"")
            conn.sendall(out)
            self.write("%d.answer" % n, out)
        except OSError:
            pass
        finally:
            conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--mode", default="normal", choices=["normal", "silent", "zero", "short", "reject", "long", "keys"])
    args = p.parse_args()
    Server(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
