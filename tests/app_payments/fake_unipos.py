#!/usr/bin/python3
# A stand-in for the "UNIPOS" bank application, installed by the tests as
# <root>/.host/apps/UNIPOS and run by the card module with no arguments. It
# makes the System V message queue 5802 and answers each framed request from the
# bank's side of the exchange.
#
# Message types on the shared queue: the terminal sends with type 1, this
# application with type 2, so neither side reads back its own messages. ACK
# (0x06), NAK (0x15) and EOT (0x04) are one-byte messages.
#
# Frames: type 2 = 02, LE16 length L, L bytes of fields, CRC high byte first;
# type 1 (segment) = 01, LE16 H+D, segment header (LE16 S, field 1 "1", field 2
# the number, "0" for the last), D bytes of the fields, CRC. Fields: tag byte,
# LE16 length, value. CRC-16/UMTS (poly 0x8005, init 0, not reflected).
#
# Files in <root>/.host/unipos/ (written here):
#   received   every message from the terminal, one a line: its bytes in hex
#   requests   every whole request, one a line: JSON list of [tag, value]
# Switches (written by the tests):
#   noqueue            exit at once without a queue ("noqueue" holding "stay":
#                      keep running without one)
#   answer_<op>.json   how to answer operation <op> (tag 25), else answer.json,
#                      else an approval. Keys, all optional:
#     fields       [[tag, "value"], ...] the answer's fields (values CP1251);
#                  "$amount" stands for the request's tag 0
#     keepalives   keep-alive frames sent before the answer, each waiting for
#     gap          its ACK, "gap" seconds apart (default 0.2)
#     silence      true: no answer at all
#     eot          true: EOT in place of the answer
#     badcrc       this many frames with a wrong CRC first, each waiting for
#                  the terminal's NAK (or EOT)
#     capacity     frame buffer size for the answer (default 4096: segments
#                  beyond 4091 bytes)
#     properties   {"key": "value"} system properties changed while working
#     images       ["cheque_1.bmp", ...] 1-bit pictures left in /data/public
import json
import os
import sys
import time

import sysv_ipc

root = os.environ["TERMINAL_ROOT"]
ctl = os.path.join(root, ".host", "unipos")
os.makedirs(ctl, exist_ok=True)
TO_BANK, TO_TERMINAL = 1, 2
ACK, NAK, EOT = b"\x06", b"\x15", b"\x04"
KEEPALIVE_FIELDS = [(25, b"21")]


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def close(frame):
    c = crc16(frame)
    return frame + bytes([c >> 8, c & 0xFF])


def block_of(fields):
    out = b""
    for tag, value in fields:
        out += bytes([tag]) + len(value).to_bytes(2, "little") + value
    return out


def fields_of(block):
    out, pos = [], 0
    while len(block) - pos >= 4:
        n = int.from_bytes(block[pos + 1:pos + 3], "little")
        out.append((block[pos], block[pos + 3:pos + 3 + n]))
        pos += 3 + n
    return out if pos == len(block) else None


def frames_of(block, capacity):
    if len(block) + 5 <= capacity:
        return [close(b"\x02" + len(block).to_bytes(2, "little") + block)]
    frames, offset, number = [], 0, 0
    while True:
        number += 1
        rest = len(block) - offset
        header = segment_header(number)
        last = rest + len(header) + 5 <= capacity
        if last:
            header = segment_header(0)
        part = min(capacity - len(header) - 5, rest)
        body = header + block[offset:offset + part]
        frames.append(close(b"\x01" + len(body).to_bytes(2, "little") + body))
        if last:
            return frames
        offset += part


def segment_header(number):
    sub = block_of([(1, b"1"), (2, str(number).encode())])
    return len(sub).to_bytes(2, "little") + sub


def record(name, line):
    with open(os.path.join(ctl, name), "a") as f:
        f.write(line + "\n")


def switch(name):
    path = os.path.join(ctl, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


parent = os.getppid()
stay = switch("noqueue")
if stay is not None:
    while stay.strip() == "stay" and os.getppid() == parent:
        time.sleep(0.05)
    sys.exit(0)

queue = sysv_ipc.MessageQueue(5802, sysv_ipc.IPC_CREAT, mode=0o600, max_message_size=4096)


def receive(timeout=None):
    """The terminal's next message, or None after timeout seconds (or when the
    terminal program has gone)."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        try:
            data, _ = queue.receive(block=False, type=TO_BANK)
            record("received", data.hex())
            return data
        except sysv_ipc.BusyError:
            pass
        if os.getppid() != parent:
            return None
        if deadline is not None and time.monotonic() > deadline:
            return None
        time.sleep(0.002)


def send(data):
    queue.send(data, type=TO_TERMINAL)


def read_request():
    """A whole request (segments joined), acknowledged; None when the terminal
    program has gone."""
    block, started = b"", False
    while True:
        data = receive()
        if data is None:
            return None
        if len(data) < 5 or len(data) != int.from_bytes(data[1:3], "little") + 5 or \
                crc16(data[:-2]) != int.from_bytes(data[-2:], "big"):
            if len(data) > 1:
                send(NAK)
            continue
        body = data[3:-2]
        if data[0] == 2:
            send(ACK)
            return fields_of(body)
        if data[0] == 1:
            s = int.from_bytes(body[0:2], "little")
            sub = dict((t, v) for t, v in fields_of(body[2:2 + s]) or [])
            number = int(sub.get(2, b"-1"))
            block = (body[2 + s:] if number == 1 else block + body[2 + s:])
            started = started or number == 1
            send(ACK)
            if number == 0 and started:
                return fields_of(block)


def set_properties(values):
    path = os.path.join(root, ".host", "properties")
    lines = []
    if os.path.exists(path):
        with open(path) as f:
            lines = [l.rstrip("\n") for l in f if l.strip()]
    for key, value in values.items():
        lines = [l for l in lines if not l.startswith(key + "=")] + [key + "=" + value]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def picture(path):
    width, height = 96, 24
    pixels = bytes(((width + 31) // 32 * 4) * height)
    header = b"BM" + (62 + len(pixels)).to_bytes(4, "little") + bytes(4) + (62).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(4) + len(pixels).to_bytes(4, "little") + \
        bytes(8) + (2).to_bytes(4, "little") + bytes(4)
    with open(path, "wb") as f:
        f.write(header + info + bytes([0, 0, 0, 0, 255, 255, 255, 0]) + pixels)


DEFAULT_SLIP = "N223^ЧЕК^ОПЛАТА $amount\nКАРТА 4276********1234\n~Nx05^СЛУЖЕБНАЯ^не печатать~"
DEFAULT = [[39, "1"], [0, "$amount"], [10, "APPROVED"], [13, "123456"], [14, "12345"], [26, "777001"],
           [28, "UT000001"], [70, "4276********1234"], [15, "00"], [19, "ОДОБРЕНО^1"], [90, DEFAULT_SLIP]]

while True:
    request = read_request()
    if request is None:
        break
    record("requests", json.dumps([[t, v.decode("cp1251")] for t, v in request], ensure_ascii=False))
    values = dict(request)
    op = values.get(25, b"").decode()
    amount = values.get(0, b"").decode()
    script = switch("answer_%s.json" % op) or switch("answer.json")
    script = json.loads(script) if script else {}
    if script.get("properties"):
        set_properties(script["properties"])
    for name in script.get("images", []):
        os.makedirs(os.path.join(root, "data", "public"), exist_ok=True)
        picture(os.path.join(root, "data", "public", name))
    for _ in range(script.get("keepalives", 0)):
        time.sleep(script.get("gap", 0.2))
        send(close(b"\x02" + (5).to_bytes(2, "little") + block_of(KEEPALIVE_FIELDS)))
        receive(5)
    if script.get("silence"):
        continue
    if script.get("eot"):
        send(EOT)
        continue
    fields = [(t, v.replace("$amount", amount).encode("cp1251")) for t, v in script.get("fields", DEFAULT)]
    frames = frames_of(block_of(fields), script.get("capacity", 4096))
    gave_up = False
    for _ in range(script.get("badcrc", 0)):
        bad = bytearray(frames[0])
        bad[-1] ^= 0xFF
        send(bytes(bad))
        if receive(5) in (EOT, None):
            gave_up = True
            break
    if gave_up:
        continue
    for frame in frames:
        send(frame)
        if receive(5) != ACK:
            break
queue.remove()
