# The back office's answer writer: watches the served folders (and their
# subfolders) for request files "<base>.st1" and writes "<base>.st3" beside each,
# always atomically (a ".part" name, then a rename), since the terminal asks the
# size and then reads, and a half-written answer would read as malformed. A request
# is read once its size stays put and it holds its whole first line.
#
# A folder answers only when it holds "answer.conf" (key=value lines, UTF-8):
#   mode=ok        line 1 of the request, "0", text, [count]          (default)
#   mode=fail      line 1, "-1", text
#   mode=empty     line 1, "-1", empty text
#   mode=stale     an older date-time as line 1 (the terminal must ignore it)
#   mode=malformed line 1 only
#   mode=never     no answer
#   text=...       line 3 (default "OK")
#   count=N        line 4 (route sheet and order requests)
#   delay=S        answer S seconds after the request was seen
#   ack=1          every uploaded "<name>.xml" or "<name>.zip" gets "<name>.st3"
#                  (the report upload's acknowledgement)
# Every answer written is logged to stdout as "answered <path>". Every request read
# is kept as ".<base>.st1.seen" beside it (the terminal deletes the request once
# answered), so that a test can compare its bytes; the leading dot keeps it out of
# the servers' listings.
import os
import sys
import time

roots = [r for r in sys.argv[1:] if r]
seen = {}      # request path -> (size, first line) answered or scheduled
pending = []   # (due time, path, content)
sizes = {}     # path -> size at the last look (a request is read once it stays put)
acked = {}     # uploaded file -> mtime acknowledged


def conf(folder):
    path = os.path.join(folder, "answer.conf")
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    c = {}
    for line in lines:
        if "=" in line:
            k, v = line.split("=", 1)
            c[k.strip()] = v
    return c


def write_atomic(path, data):
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.chmod(part, 0o666)
    os.rename(part, path)
    print("answered", path, flush=True)


def keep(path, data):
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.chmod(part, 0o666)
    os.rename(part, path)


def answer(c, request):
    first = request.split(b"\n", 1)[0]
    mode = c.get("mode", "ok")
    text = c.get("text", "OK").encode("utf-8")
    if mode == "never":
        return None
    if mode == "malformed":
        return first
    if mode == "stale":
        return b"2000-01-01 00:00:00\n0\nold\n"
    if mode == "fail":
        return first + b"\n-1\n" + text + b"\n"
    if mode == "empty":
        return first + b"\n-1\n\n"
    body = first + b"\n0\n" + text + b"\n"
    if "count" in c:
        body += c["count"].encode() + b"\n"
    return body


def look():
    for root in roots:
        for folder, _, files in os.walk(root):
            c = None
            for name in files:
                path = os.path.join(folder, name)
                if name.endswith(".st1"):
                    try:
                        st = os.stat(path)
                    except OSError:
                        continue
                    if sizes.get(path) != st.st_size:
                        sizes[path] = st.st_size
                        continue
                    try:
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    # An FTP server makes the file when the upload is asked for and
                    # fills it when the data connection carries it, which on a busy
                    # machine may be well after two looks: a request is not there
                    # before its first line (the date-time the answer repeats) is.
                    if b"\n" not in data:
                        continue
                    # A request put again under the same name between two looks is
                    # told apart by its modification time.
                    key = (st.st_mtime_ns, len(data), data.split(b"\n", 1)[0])
                    if seen.get(path) == key:
                        continue
                    seen[path] = key
                    keep(os.path.join(folder, "." + name + ".seen"), data)
                    c = c or conf(folder)
                    if c is None:
                        continue
                    body = answer(c, data)
                    if body is not None:
                        due = time.monotonic() + float(c.get("delay", "0"))
                        pending.append((due, path[:-4] + ".st3", body))
                elif name.endswith(".xml") or name.endswith(".zip"):
                    c = c or conf(folder)
                    if not c or c.get("ack") != "1":
                        continue
                    try:
                        mtime = os.stat(path).st_mtime_ns
                    except OSError:
                        continue
                    if acked.get(path) == mtime:
                        continue
                    acked[path] = mtime
                    write_atomic(path[:-4] + ".st3", b"OK\n")
    now = time.monotonic()
    for item in [p for p in pending if p[0] <= now]:
        pending.remove(item)
        try:
            write_atomic(item[1], item[2])
        except OSError as e:
            print("cannot answer", item[1], e, flush=True)
    for path in [p for p in sizes if not os.path.exists(p)]:
        del sizes[path]
        seen.pop(path, None)


while True:
    try:
        look()
    except Exception as e:  # a folder removed under the walk: look again
        print("look failed:", e, flush=True)
    time.sleep(0.05)
