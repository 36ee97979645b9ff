#!/usr/bin/python3
# A stand-in for the "SBER" bank application, installed by the tests as
# <root>/.host/apps/SBER. It is run with an operation code and its arguments,
# as the card module runs the real one, and answers the way the module reads it:
# the text file /data/tmp/e (one value a line, line 1 "code,text" in CP866) and,
# for operations that print, a 1-bit picture /data/tmp/check.bmp.
#
# Everything it is run with is appended to <root>/.host/sber/calls, one run a
# line, the arguments separated by TAB.
#
# Switches: files in <root>/.host/sber/
#   answer_<code>  the answer file's lines for that operation code (UTF-8 text,
#                  written in CP866), used in place of the default answer
#   noanswer       write no answer file
#   noslip         write no picture
#   sleep_<code>   seconds to sleep before answering that operation; "started"
#                  (its process id) is written first, so a test knows the run is
#                  under way and can kill the caller
#   lookup         operation 52 (the state of request ID) answers as a bank that
#                  keeps its operations: approved only when a payment or refund
#                  with "/q=ID" was run before, "4,NOT FOUND" otherwise (without
#                  it every lookup is approved)
import os
import sys
import time

root = os.environ["TERMINAL_ROOT"]
ctl = os.path.join(root, ".host", "sber")
os.makedirs(ctl, exist_ok=True)
args = sys.argv[1:]
with open(os.path.join(ctl, "calls"), "a") as f:
    f.write("\t".join(args) + "\n")


def switch(name):
    path = os.path.join(ctl, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


code = args[0] if args else ""
approved = ["0,ОДОБРЕНО", "APPROVED", "", "A12345", "", "", "", "", "", "000000123456",
            "4276********1234", "", "", "", "", "", "", "", "", "77001", "", "", "", "", "", "",
            "", "V"]
defaults = {
    "1": approved, "3": approved, "8": approved, "52": approved,
    "7": ["0,ИТОГИ СОВПАЛИ"],
    "9": ["0,ОТЧЕТ"],
    "10": ["0,00012345"],
    "11": ["0,СЕРВИС"],
    "12": ["0,ОПЕРАЦИЯ"],
}
prints = {"1", "3", "8", "7", "9", "11", "12", "52"}

pause = switch("sleep_" + code)
if pause:
    with open(os.path.join(ctl, "started"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(float(pause))

tmp = os.path.join(root, "data", "tmp")
os.makedirs(tmp, exist_ok=True)
if switch("noanswer") is None:
    text = switch("answer_" + code)
    lines = text.rstrip("\n").split("\n") if text is not None else defaults.get(code, ["-1,НЕИЗВЕСТНАЯ ОПЕРАЦИЯ"])
    if code == "52" and text is None and switch("lookup") is not None:
        wanted = "/q=" + (args[1] if len(args) > 1 else "")
        with open(os.path.join(ctl, "calls"), encoding="utf-8") as f:
            runs = [line.split("\t") for line in f.read().splitlines()[:-1]]
        if not any(r[0] in ("1", "3") and wanted in r[1:] for r in runs):
            lines = ["4,NOT FOUND"]
    with open(os.path.join(tmp, "e"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp866", "replace"))

if code in prints and switch("noslip") is None:
    # 96 x 24, every dot black: a 62-byte header and 24 rows of 12 bytes.
    width, height = 96, 24
    row = (width + 31) // 32 * 4
    pixels = bytes(row * height)
    header = b"BM" + (62 + len(pixels)).to_bytes(4, "little") + bytes(4) + (62).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(4) + len(pixels).to_bytes(4, "little") + \
        bytes(8) + (2).to_bytes(4, "little") + bytes(4)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    with open(os.path.join(tmp, "check.bmp"), "wb") as f:
        f.write(header + info + palette + pixels)
sys.exit(0)
