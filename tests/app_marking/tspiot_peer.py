"""Plugin of the REST test peer playing the operator's TSPIoT services: the
authentication (/gis/auth/v02/) and the data-container exchange (/gis/dks/v01/)
with the registration service behind it. It holds the same test key as the
controller emulator's fiscal storage (tools/fiscal_emulator/emu_tspiot.cpp) and
speaks its seal: nonce (16), cipher text (SHA-256 counter key stream), HMAC-SHA-256.

Other paths get the scripted answers of the peer (CDN health checks, code checks,
the local module).

The test steers it with DIR/tspiot_control.json (read at every request):
  reg_states: list of reg_state values the checks answer, one each (then 3)
  aux: the configuration object sent as aux_data (Base64 of its JSON)
  status: {op: status} to refuse a registration operation with er_desc "refused"
  dks_status: a non-zero status of the container exchange itself
  flip: true flips one bit of the answer block after its hash was taken
Every decrypted registration request body is appended to DIR/tspiot_bodies.txt.
"""
import base64
import binascii
import hashlib
import hmac
import json
import os
import struct

KEY = b"emulator-fn-tspiot-test-key-0001"
DIR = "."
STATE = {"challenge": None, "sid": None}


def setup(d):
    global DIR
    DIR = d


def control():
    try:
        with open(os.path.join(DIR, "tspiot_control.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_control(c):
    with open(os.path.join(DIR, "tspiot_control.json"), "w") as f:
        json.dump(c, f)


def stream(nonce, n):
    out = b""
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(KEY + nonce + struct.pack(">I", counter)).digest()
        counter += 1
    return out[:n]


def seal(plain):
    nonce = os.urandom(16)
    ct = bytes(a ^ b for a, b in zip(plain, stream(nonce, len(plain))))
    mac = hmac.new(KEY, nonce + ct, hashlib.sha256).digest()
    return nonce + ct + mac


def unseal(data):
    if len(data) < 48:
        return None
    body, mac = data[:-32], data[-32:]
    if not hmac.compare_digest(hmac.new(KEY, body, hashlib.sha256).digest(), mac):
        return None
    nonce, ct = body[:16], body[16:]
    return bytes(a ^ b for a, b in zip(ct, stream(nonce, len(ct))))


def tlv(tag, value):
    return struct.pack("<HH", tag, len(value)) + value


def tlvs(data):
    out = {}
    pos = 0
    while pos + 4 <= len(data):
        tag, n = struct.unpack_from("<HH", data, pos)
        out[tag] = data[pos + 4:pos + 4 + n]
        pos += 4 + n
    return out


HEADER = bytes([0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA4, 0, 1]) + b"\0" * 16 + b"\0\0\x14\0\0\0"


def answer(obj, status=200):
    return {"status": status, "headers": [("Content-Type", "application/json")],
            "body": json.dumps(obj).encode()}


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def crc_ok(request):
    want = "%08X" % (binascii.crc32(request["body"]) & 0xFFFFFFFF)
    return header(request, "X-CRC32") == want


def from_fn(b64):
    """The fiscal storage's sealed output behind a 30-byte header, opened."""
    raw = base64.b64decode(b64)[30:]
    if not raw:
        return None
    inner = tlvs(raw[1:]).get(46120)
    return unseal(inner) if inner is not None else None


def reg_answer(op, req, c):
    fn = req.get("fn", "")
    status = c.get("status", {}).get(op, 0)
    if status:
        return {"op": op.replace("req_", "rsp_"), "status": status, "er_desc": "refused"}
    aux = base64.b64encode(json.dumps(c.get("aux", {"code": 1})).encode()).decode()
    if op == "req_reg_new":
        return {"op": "rsp_reg_new", "status": 0, "reg_trn_id": "TRN0000000000042"}
    if op == "req_reg_check":
        states = c.get("reg_states", [])
        state = states.pop(0) if states else 3
        c["reg_states"] = states
        save_control(c)
        a = {"op": "rsp_reg_check", "status": 0, "reg_state": state, "reg_state_name": "state%d" % state,
             "fn": fn, "tsp_id": "TSP-0000000000000000000000000000000042"}
        if state in (3, 4):
            a["aux_data"] = aux
        return a
    if op == "req_reg_fin":
        return {"op": "rsp_reg_fin", "status": 0}
    if op == "req_reg_status":
        return {"op": "rsp_reg_status", "status": 0, "reg_state": 4, "reg_state_name": "registered",
                "fn": fn, "aux_data": aux}
    if op == "req_reg_change_fn":
        return {"op": "rsp_reg_change_fn", "status": 0, "reg_trn_id": "TRN0000000000043", "fn": fn}
    if op == "req_reg_remove":
        return {"op": "rsp_reg_remove", "status": 0}
    return {"op": "unknown", "status": 9, "er_desc": "unknown op"}


def dks(request, req):
    c = control()
    if c.get("dks_status"):
        return answer({"op": "rsp_dks", "status": c["dks_status"], "er_desc": "dks refused"})
    if header(request, "X-FN-SID") != STATE["sid"]:
        return answer({"op": "rsp_dks", "status": 5, "er_desc": "bad session"})
    plain = from_fn(req.get("dk_ctrl", ""))
    block = tlvs(plain or b"").get(46111)
    if block is None or len(block) != 269:
        return answer({"op": "rsp_dks", "status": 6, "er_desc": "bad container"})
    (L,) = struct.unpack_from(">I", block, 10)
    msg = block[14:14 + L]
    pos = 2
    (pn,) = struct.unpack_from(">H", msg, pos)
    path = msg[pos + 2:pos + 2 + pn].decode()
    pos += 2 + pn
    (hn,) = struct.unpack_from(">H", msg, pos)
    hdr = msg[pos + 2:pos + 2 + hn].decode()
    pos += 2 + hn
    (bn,) = struct.unpack_from(">H", msg, pos)
    body = msg[pos + 2:pos + 2 + bn]
    if ("X-CRC32: %08X" % (binascii.crc32(body) & 0xFFFFFFFF)) not in hdr:
        return answer({"op": "rsp_dks", "status": 7, "er_desc": "bad crc"})
    with open(os.path.join(DIR, "tspiot_bodies.txt"), "ab") as f:
        f.write(path.encode() + b" " + body + b"\n")
    inner = json.loads(body)
    if path == "/api/v1/safeActivate":
        out = {"dbLogin": "dbuser", "dbPassword": "dbsecret", "configDb": "cfg", "serviceUrl": "https://svc",
               "instanceId": "inst-1", "dbUrls": ["https://db1", "https://db2"]}
    else:
        out = reg_answer(inner.get("op", ""), inner, c)
    obody = json.dumps(out).encode()
    ohdr = b"Content-Type: application/json\r\n"
    opath = b"/ser/client/v01/"
    data = b"\x01\xA1" + struct.pack(">H", len(opath)) + opath + struct.pack(">H", len(ohdr)) + ohdr + \
        struct.pack(">H", len(obody)) + obody
    m = b"\x01\x00" + b"\0" * 8 + struct.pack(">I", len(data)) + data
    blk = m[:269].ljust(269, b"\0")
    part2 = m[269:]
    rnd = os.urandom(32)
    digest = hashlib.sha256(blk + part2 + rnd).digest()
    if c.get("flip"):
        blk = blk[:40] + bytes([blk[40] ^ 0x01]) + blk[41:]
    sealed = seal(tlv(2122, tlv(46111, blk) + tlv(46112, rnd) + tlv(46113, digest)))
    ctrl = base64.b64encode(HEADER + b"\x00" + tlv(46120, sealed)).decode()
    return answer({"op": "rsp_dks", "status": 0, "dk_ctrl": ctrl,
                   "dk_msg_2": base64.b64encode(part2).decode() if part2 else ""})


def auth(request, req):
    op = req.get("op")
    if op == "req_get_chlg":
        STATE["challenge"] = os.urandom(16)
        return answer({"op": "rsp_get_chlg", "status": 0, "val": base64.b64encode(STATE["challenge"]).decode()})
    if op == "req_chk_chlg":
        plain = from_fn(req.get("val", ""))
        t = tlvs(plain or b"")
        if STATE["challenge"] is None or t.get(46101) != STATE["challenge"]:
            return answer({"op": "rsp_chk_chlg", "status": 3, "er_desc": "challenge refused"})
        STATE["sid"] = "SID-" + os.urandom(8).hex()
        inner = tlv(2122, tlv(46101, STATE["challenge"]) + tlv(46102, STATE["sid"].encode()))
        val = base64.b64encode(HEADER + b"\x00" + tlv(46120, seal(inner))).decode()
        return answer({"op": "rsp_chk_chlg", "status": 0, "val": val})
    return answer({"status": 9, "er_desc": "unknown op"})


def handle(request, scripted):
    path = request["path"].split("?")[0]
    if not (path.endswith("/gis/auth/v02/") or path.endswith("/gis/dks/v01/")):
        return scripted
    if not crc_ok(request):
        return answer({"status": 8, "er_desc": "bad X-CRC32"}, 400)
    try:
        req = json.loads(request["body"])
    except ValueError:
        return answer({"status": 8, "er_desc": "bad json"}, 400)
    if path.endswith("/gis/auth/v02/"):
        return auth(request, req)
    return dks(request, req)
