"""Plugin of the REST test peer that plays the Tinkoff acquiring service for the
sample terminal of scripts/run: every payment is approved. Init creates a payment
(numbered from 700001) for the request's Amount, GetQr gives its QR data, GetState
answers CONFIRMED with the payment's amount (the customer paid at once), Cancel
answers CANCELED (for a payment not confirmed). A Cancel of a confirmed payment
gives back its Amount (all that is left without one) and answers REFUNDED once
nothing is left, PARTIAL_REFUNDED before; an Amount beyond what is left is
refused. A Cancel with an ExternalRequestId the service has seen for that payment
is that earlier refund: answered as it was, nothing given back again. Tokens are
not checked: the sample settings' password is no secret. While the file
DIR/drop_refund exists, refunds are made and their answers dropped (the
connection closed). Each payment is appended to
DIR/payments as "id amount status" lines, each refund to DIR/refunds as
"id amount" (kopecks).
"""
import itertools
import json
import os
import threading

ROOT = None
LOCK = threading.Lock()
NUMBERS = itertools.count(700001)
PAYMENTS = {}  # id -> amount (kopecks), status, kopecks left, {ExternalRequestId: answer}


def setup(root):
    global ROOT
    ROOT = root


def record(pid):
    amount, status = PAYMENTS[pid][:2]
    with open(os.path.join(ROOT, "payments"), "a") as f:
        f.write("%s %d %s\n" % (pid, amount, status))


def reply(obj, status=200):
    return {"status": status, "headers": [("Content-Type", "application/json")],
            "body": json.dumps(obj).encode("utf-8"), "delay": 0.0, "close": False}


def dropped():
    """The dropped answer while DIR/drop_refund exists, else None."""
    return {"close": True} if os.path.exists(os.path.join(ROOT, "drop_refund")) else None


def handle(request, answer):
    if answer is not None:
        return answer  # a scripted answer wins
    try:
        req = json.loads(request["body"].decode("utf-8"))
    except ValueError:
        return reply({"Success": False, "ErrorCode": "9999", "Message": "not JSON"}, 400)
    op = request["path"].split("?")[0].rstrip("/").rsplit("/", 1)[-1]
    key = req.get("TerminalKey", "")
    with LOCK:
        if op == "Init":
            pid = str(next(NUMBERS))
            PAYMENTS[pid] = [int(req.get("Amount", 0)), "NEW", int(req.get("Amount", 0)), {}]
            record(pid)
            return reply({"Success": True, "ErrorCode": "0", "TerminalKey": key, "Status": "NEW",
                          "PaymentId": pid, "OrderId": req.get("OrderId", ""),
                          "Amount": PAYMENTS[pid][0], "PaymentURL": "https://pay.test/new/" + pid})
        pid = str(req.get("PaymentId", ""))
        if pid not in PAYMENTS:
            return reply({"Success": False, "ErrorCode": "7", "Message": "no such payment"})
        p = PAYMENTS[pid]
        if op == "GetQr":
            data = ("https://qr.nspk.ru/AS10SAMPLE%s?type=02&bank=100000000004&sum=%d&cur=RUB"
                    % (pid, p[0]))
            return reply({"Success": True, "ErrorCode": "0", "PaymentId": pid, "Data": data})
        if op == "GetState":
            if p[1] == "NEW":
                p[1] = "CONFIRMED"
                record(pid)
            return reply({"Success": True, "ErrorCode": "0", "TerminalKey": key, "PaymentId": pid,
                          "Status": p[1], "Amount": p[0]})
        if op == "Cancel":
            rid = str(req.get("ExternalRequestId", ""))
            if rid and rid in p[3]:
                return dropped() or reply(p[3][rid])  # that refund again: made once
            if p[1] not in ("CONFIRMED", "PARTIAL_REFUNDED"):
                p[1] = "CANCELED"
                record(pid)
                return reply({"Success": True, "ErrorCode": "0", "TerminalKey": key, "PaymentId": pid,
                              "Status": p[1], "OriginalAmount": p[0], "NewAmount": 0})
            amount = int(req.get("Amount", p[2]))
            if amount <= 0 or amount > p[2]:
                return reply({"Success": False, "ErrorCode": "1014", "Message": "amount beyond what is left",
                              "Details": "%d of %d" % (amount, p[2])})
            p[2] -= amount
            p[1] = "REFUNDED" if p[2] == 0 else "PARTIAL_REFUNDED"
            record(pid)
            with open(os.path.join(ROOT, "refunds"), "a") as f:
                f.write("%s %d\n" % (pid, amount))
            answer = {"Success": True, "ErrorCode": "0", "TerminalKey": key, "PaymentId": pid,
                      "Status": p[1], "OriginalAmount": p[0], "NewAmount": p[2]}
            if rid:
                p[3][rid] = answer
            return dropped() or reply(answer)
    return reply({"Success": False, "ErrorCode": "9999", "Message": "unknown operation"}, 404)
