#!/usr/bin/python3
"""SNTP servers on loopback for the clock tests, one UDP port per reply kind.

    fake_sntp.py DIR

Binds 127.0.0.1 on free ports, writes "KIND PORT" lines to DIR/ports (then
DIR/ready), and answers every request on a port with that port's kind of reply:

  good          a correct server reply (version 4, stratum 2) whose transmit time
                is the number in DIR/good_time (seconds since 1900)
  short         the good reply cut to 47 bytes
  mode3         mode 3 (a client packet) in place of 4
  version2      version 2
  version5      version 5
  leap3         leap indicator 3 (unsynchronised)
  kod           a kiss-of-death: stratum 0, reference "RATE", transmit time 0
  stratum16     stratum 16 (unsynchronised)
  zero_time     transmit seconds 0 (only the fraction set)
  wrong_origin  an originate time that is not the request's transmit time

Every request is logged as "KIND XX" (XX its first byte in hex) in DIR/requests. Ends on SIGTERM.
"""
import os
import select
import socket
import struct
import sys

KINDS = ["good", "short", "mode3", "version2", "version5", "leap3", "kod",
         "stratum16", "zero_time", "wrong_origin"]


def reply(kind, request, base):
    try:
        with open(os.path.join(base, "good_time")) as f:
            seconds = int(f.read().strip())
    except (OSError, ValueError):
        seconds = 3909005184
    li, vn, mode, stratum = 0, 4, 4, 2
    refid = b"GPS\0"
    origin = request[40:48]
    transmit = struct.pack("!II", seconds, 0x80000000)
    if kind == "mode3":
        mode = 3
    elif kind == "version2":
        vn = 2
    elif kind == "version5":
        vn = 5
    elif kind == "leap3":
        li = 3
    elif kind == "kod":
        li, stratum, refid, transmit = 3, 0, b"RATE", bytes(8)
    elif kind == "stratum16":
        stratum = 16
    elif kind == "zero_time":
        transmit = struct.pack("!II", 0, 0x80000000)
    elif kind == "wrong_origin":
        origin = bytes(b ^ 0x5A for b in origin)
    packet = struct.pack("!BBbb", (li << 6) | (vn << 3) | mode, stratum, 6, -20)
    packet += bytes(8) + refid + transmit + origin + transmit + transmit
    assert len(packet) == 48
    return packet[:47] if kind == "short" else packet


def main():
    base = sys.argv[1]
    sockets = {}
    lines = []
    for kind in KINDS:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        sockets[s] = kind
        lines.append("%s %d\n" % (kind, s.getsockname()[1]))
    with open(os.path.join(base, "ports"), "w") as f:
        f.writelines(lines)
    open(os.path.join(base, "ready"), "w").close()
    while True:
        readable, _, _ = select.select(list(sockets), [], [])
        for s in readable:
            request, peer = s.recvfrom(512)
            kind = sockets[s]
            with open(os.path.join(base, "requests"), "a") as f:
                f.write("%s %02x\n" % (kind, request[0] if request else 0))
            if len(request) >= 48:
                s.sendto(reply(kind, request, base), peer)


if __name__ == "__main__":
    main()
