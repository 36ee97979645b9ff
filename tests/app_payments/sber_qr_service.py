"""Plugin of the REST test peer (run with --client-cert) that plays the Sber QR
order service for the program on loopback, with the v1 forms: the client
credentials' token, order creation, status, revocation and cancel, the answer's
fields inside its "status" object.

The customer pays at once: the first status request after the creation finds
the order PAID, with its payment among the order's operations. A cancel names
the payment's operation and gives back cancel_operation_sum kopecks of what is
left (more is refused); each refund becomes an operation of the order
(operation_type REFUND) that carries the rq_uid of the cancel that made it, so
a terminal can ask whether a refund of its own id was made; a cancel with the
rq_uid of a refund made is that refund, answered again and not made twice. The
order stays PAID while anything is left and reads REFUNDED once nothing is. A token needs
the Basic credentials of DIR/credentials ("id:secret", default
"SampleClient:sample-secret"); an API request needs a token the peer gave.

While the file DIR/drop_refund exists, cancels are made and their answers
dropped (the connection closed). Each refund is appended
to DIR/refunds as "order_id kopecks rq_uid".
"""
import base64
import itertools
import json
import os
import threading
import urllib.parse

ROOT = None
LOCK = threading.Lock()
NUMBERS = itertools.count(1)
ORDERS = {}  # order_id -> dict(sum, left, state, ops, number, polled)
TOKENS = set()


def setup(root):
    global ROOT
    ROOT = root


def reply(obj, status=200):
    return {"status": status, "headers": [("Content-Type", "application/json")],
            "body": json.dumps(obj).encode("utf-8"), "delay": 0.0, "close": False}


def fields(obj):
    return reply({"status": obj})


def error(code, text, rq_uid=""):
    return fields({"rq_uid": rq_uid, "error_code": code, "error_description": text})


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return ""


def credentials():
    try:
        with open(os.path.join(ROOT, "credentials")) as f:
            return f.read().strip()
    except OSError:
        return "SampleClient:sample-secret"


def token(request):
    want = "Basic " + base64.b64encode(credentials().encode()).decode()
    if header(request, "authorization") != want:
        return reply({"httpCode": "401", "httpMessage": "Unauthorized"}, 401)
    form = urllib.parse.parse_qs(request["body"].decode("utf-8", "replace"))
    scope = form.get("scope", [""])[0]
    tok = "tok%06d" % next(NUMBERS)
    TOKENS.add(tok)
    return reply({"access_token": tok, "token_type": "Bearer", "expires_in": 60, "scope": scope})


def pay_operation(order):
    for op in order["ops"]:
        if op["operation_type"] == "PAY":
            return op
    return None


def dropped():
    """The dropped answer while DIR/drop_refund exists, else None."""
    return {"close": True} if os.path.exists(os.path.join(ROOT, "drop_refund")) else None


def handle(request, answer):
    if answer is not None:
        return answer  # a scripted answer wins
    path = request["path"].split("?")[0]
    with LOCK:
        if path.endswith("/tokens/v3/oauth"):
            return token(request)
        auth = header(request, "authorization")
        if not auth.startswith("Bearer ") or auth[7:] not in TOKENS:
            return reply({"httpCode": "401", "httpMessage": "no such token"}, 401)
        try:
            req = json.loads(request["body"].decode("utf-8"))
        except ValueError:
            return error("400", "not JSON")
        rq_uid = req.get("rq_uid", "")
        op = path.rstrip("/").rsplit("/", 1)[-1]
        if op == "creation":
            oid = "%032x" % (0x5BE0000 + next(NUMBERS))
            ORDERS[oid] = {"sum": int(req.get("order_sum", 0)), "left": int(req.get("order_sum", 0)),
                           "state": "CREATED", "ops": [], "number": req.get("order_number", "")}
            return fields({"rq_uid": rq_uid, "order_id": oid, "order_number": req.get("order_number", ""),
                           "order_state": "CREATED", "error_code": "000000",
                           "order_form_url": "https://qr.test/sber/" + oid})
        order = ORDERS.get(req.get("order_id", ""))
        if order is None:
            return error("ORDER_NOT_FOUND", "no such order", rq_uid)
        oid = req["order_id"]
        if op == "status":
            if order["state"] == "CREATED":
                # The customer paid as soon as the code was shown.
                order["state"] = "PAID"
                n = next(NUMBERS)
                order["ops"].append({"operation_id": "P%031d" % n, "operation_date_time": "2026-01-01T10:00:00Z",
                                     "rrn": "%012d" % (400000000000 + n), "operation_type": "PAY",
                                     "operation_sum": order["sum"], "operation_currency": "643",
                                     "auth_code": "%06d" % n, "response_code": "00", "rq_uid": ""})
            return fields({"rq_uid": rq_uid, "order_id": oid, "order_state": order["state"],
                           "order_operation_params": order["ops"], "error_code": "000000"})
        if op == "revocation":
            if order["state"] != "CREATED":
                return error("ORDER_IS_PAID", "the order is " + order["state"], rq_uid)
            order["state"] = "REVOKED"
            return fields({"rq_uid": rq_uid, "order_id": oid, "order_state": "REVOKED", "error_code": "000000"})
        if op == "cancel":
            for made in order["ops"]:
                if rq_uid and made["rq_uid"] == rq_uid:
                    return dropped() or fields(dict(made, order_id=oid, error_code="000000"))
            pay = pay_operation(order)
            if order["state"] not in ("PAID",) or pay is None:
                return error("ORDER_NOT_PAID", "nothing to give back", rq_uid)
            if req.get("operation_id") != pay["operation_id"] or req.get("auth_code") != pay["auth_code"]:
                return error("OPERATION_NOT_FOUND", "the cancel names no payment of the order", rq_uid)
            amount = int(req.get("cancel_operation_sum", 0))
            if amount <= 0 or amount > order["left"]:
                return error("AMOUNT_EXCEEDED", "%d of %d" % (amount, order["left"]), rq_uid)
            order["left"] -= amount
            if order["left"] == 0:
                order["state"] = "REFUNDED"
            n = next(NUMBERS)
            refund = {"operation_id": "R%031d" % n, "operation_date_time": "2026-01-01T10:05:00Z",
                      "rrn": "%012d" % (500000000000 + n), "operation_type": "REFUND",
                      "operation_sum": amount, "operation_currency": "643", "auth_code": "%06d" % n,
                      "response_code": "00", "rq_uid": rq_uid}
            order["ops"].append(refund)
            with open(os.path.join(ROOT, "refunds"), "a") as f:
                f.write("%s %d %s\n" % (oid, amount, rq_uid))
            return dropped() or fields(dict(refund, order_id=oid, error_code="000000"))
    return reply({"error": "unknown operation"}, 404)
