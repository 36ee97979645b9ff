"""Plugin of the REST test peer that plays the Tinkoff acquiring service for the
sample terminal of scripts/run: every payment is approved. Init creates a payment
(numbered from 700001) for the request's Amount, GetQr gives its QR data, GetState
answers CONFIRMED with the payment's amount (the customer paid at once), Cancel
answers CANCELED (REFUNDED for a confirmed one). Tokens are not checked: the sample
settings' password is no secret. Each payment is appended to DIR/payments as
"id amount status" lines.
"""
import itertools
import json
import os
import threading

ROOT = None
LOCK = threading.Lock()
NUMBERS = itertools.count(700001)
PAYMENTS = {}  # id -> amount (kopecks), status


def setup(root):
    global ROOT
    ROOT = root


def record(pid):
    amount, status = PAYMENTS[pid]
    with open(os.path.join(ROOT, "payments"), "a") as f:
        f.write("%s %d %s\n" % (pid, amount, status))


def reply(obj, status=200):
    return {"status": status, "headers": [("Content-Type", "application/json")],
            "body": json.dumps(obj).encode("utf-8"), "delay": 0.0, "close": False}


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
            PAYMENTS[pid] = [int(req.get("Amount", 0)), "NEW"]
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
            p[1] = "REFUNDED" if p[1] == "CONFIRMED" else "CANCELED"
            record(pid)
            return reply({"Success": True, "ErrorCode": "0", "TerminalKey": key, "PaymentId": pid,
                          "Status": p[1], "OriginalAmount": p[0], "NewAmount": 0})
    return reply({"Success": False, "ErrorCode": "9999", "Message": "unknown operation"}, 404)
