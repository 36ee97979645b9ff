"""Plugin of the REST test peer that plays the Raiffeisen SBP dynamic-QR service
for the program on loopback: QR registration, QR status, delete, payment
information, refund and refund status, every request with the bearer secret of
DIR/secret (default "sample-secret").

The customer pays at once: the first status request after the registration
finds the QR PAID. A refund names the payment's order and transaction and gives
back its amount of what is left (more is refused); its refundId is the
refund's name with the service: a second refund under a name already used is
refused (ERROR.REFUND_ID_ALREADY_USED), and the refund status of a name the
service never took answers 404 with ERROR.REFUND_NOT_FOUND. Refunds complete
at once.

While the file DIR/drop_refund exists, refunds are made (or refused) and their
answers dropped (the connection closed). Each refund is appended
to DIR/refunds as "refundId kopecks".
"""
import decimal
import itertools
import json
import os
import threading

ROOT = None
LOCK = threading.Lock()
NUMBERS = itertools.count(1)
QRS = {}      # qrId -> dict(order, sum, left, state, transaction)
REFUNDS = {}  # refundId -> dict(amount text, status)


def setup(root):
    global ROOT
    ROOT = root


def reply(text, status=200):
    if not isinstance(text, str):
        text = json.dumps(text)
    return {"status": status, "headers": [("Content-Type", "application/json")],
            "body": text.encode("utf-8"), "delay": 0.0, "close": False}


def failure(code, message, status=400):
    return reply({"code": code, "message": message}, status)


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return ""


def secret():
    try:
        with open(os.path.join(ROOT, "secret")) as f:
            return f.read().strip()
    except OSError:
        return "sample-secret"


def kopecks(value):
    return int(decimal.Decimal(value) * 100)


def money(k):
    return "%d.%02d" % (k // 100, k % 100)


def dropped():
    """The dropped answer while DIR/drop_refund exists, else None."""
    return {"close": True} if os.path.exists(os.path.join(ROOT, "drop_refund")) else None


def handle(request, answer):
    if answer is not None:
        return answer  # a scripted answer wins
    if header(request, "authorization") != "Bearer " + secret():
        return failure("ERROR.UNAUTHORIZED", "wrong secret", 401)
    path = request["path"].split("?")[0]
    parts = path.strip("/").split("/")
    method = request["method"]
    body = {}
    if request["body"]:
        try:
            body = json.loads(request["body"].decode("utf-8"), parse_float=decimal.Decimal)
        except ValueError:
            return failure("ERROR.BAD_REQUEST", "not JSON")
    with LOCK:
        if method == "POST" and path.endswith("/sbp/v1/qr/register"):
            n = next(NUMBERS)
            qr = "AD1000%026d" % n
            amount = kopecks(body.get("amount", 0))
            QRS[qr] = {"order": body.get("order", ""), "sum": amount, "left": amount, "state": "NEW",
                       "transaction": 900000000000000000 + n}
            return reply({"code": "SUCCESS", "qrId": qr,
                          "payload": "https://qr.nspk.ru/%s?type=02&bank=100000000007&sum=%d&cur=RUB" % (qr, amount),
                          "qrUrl": "https://e-commerce.raiffeisen.ru/api/sbp/v1/qr/%s/image" % qr})
        if "qrs" in parts:
            qr = QRS.get(parts[-1])
            if qr is None:
                return failure("ERROR.QR_NOT_FOUND", "no such QR", 404)
            if method == "GET":
                if qr["state"] == "NEW":
                    qr["state"] = "PAID"  # paid as soon as it was shown
                return reply({"code": "SUCCESS", "qrId": parts[-1], "qrStatus": qr["state"]})
            if method == "DELETE":
                if qr["state"] == "PAID":
                    return failure("ERROR_WRONG_QR_STATUS", "QR is in status PAID")
                qr["state"] = "CANCELLED"
                return reply("", 200)
        if method == "GET" and parts[-1] == "payment-info":
            qr = QRS.get(parts[-2])
            if qr is None or qr["state"] != "PAID":
                return failure("ERROR.PAYMENT_NOT_FOUND", "no payment of that QR", 404)
            return reply('{"code":"SUCCESS","qrId":"%s","order":"%s","amount":%s,"transactionId":%d,'
                         '"paymentStatus":"SUCCESS"}' % (parts[-2], qr["order"], money(qr["sum"]), qr["transaction"]))
        if method == "POST" and path.endswith("/sbp/v1/refund"):
            rid = str(body.get("refundId", ""))
            qr = None
            for q in QRS.values():
                if q["order"] == body.get("order") and str(q["transaction"]) == str(body.get("transactionId")):
                    qr = q
            if qr is None or qr["state"] != "PAID":
                return failure("ERROR.PAYMENT_NOT_FOUND", "the refund names no payment")
            if not rid or rid in REFUNDS:
                return dropped() or failure("ERROR.REFUND_ID_ALREADY_USED", "refund %s exists" % rid)
            amount = kopecks(body.get("amount", 0))
            if amount <= 0 or amount > qr["left"]:
                return failure("ERROR.REFUND_AMOUNT", "%d of %d" % (amount, qr["left"]))
            qr["left"] -= amount
            REFUNDS[rid] = {"amount": money(amount), "status": "COMPLETED"}
            with open(os.path.join(ROOT, "refunds"), "a") as f:
                f.write("%s %d\n" % (rid, amount))
            return dropped() or reply('{"code":"SUCCESS","amount":%s,"refundStatus":"COMPLETED"}' % money(amount))
        if method == "GET" and "refund" in parts:
            refund = REFUNDS.get(parts[-1])
            if refund is None:
                return failure("ERROR.REFUND_NOT_FOUND", "no refund %s" % parts[-1], 404)
            return reply('{"code":"SUCCESS","amount":%s,"refundStatus":"%s"}' % (refund["amount"], refund["status"]))
    return failure("ERROR.NOT_FOUND", "unknown operation", 404)
