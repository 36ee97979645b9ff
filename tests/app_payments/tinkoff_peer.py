"""Plugin of the REST test peer for the Tinkoff provider's tests: recomputes each
request's Token the way the service does (every top-level scalar member, numbers
as their decimal text, booleans as true/false, plus Password, ordered by key,
values concatenated, SHA-256 in lower-case hex) and refuses a request whose Token
differs. The password is read from DIR/password; each check is appended to
DIR/token_checks as "ok PATH" or "bad PATH".
"""
import hashlib
import json
import os

ROOT = None


def setup(root):
    global ROOT
    ROOT = root


def expected_token(obj, password):
    pairs = []
    for key, value in obj.items():
        if key == "Token":
            continue
        if isinstance(value, bool):
            pairs.append((key, "true" if value else "false"))
        elif isinstance(value, (int, float, str)):
            pairs.append((key, str(value)))
    pairs.append(("Password", password))
    pairs.sort(key=lambda p: p[0].encode())
    return hashlib.sha256("".join(v for _, v in pairs).encode()).hexdigest()


def handle(request, answer):
    try:
        obj = json.loads(request["body"].decode("utf-8"))
    except ValueError:
        return answer
    if not isinstance(obj, dict) or "TerminalKey" not in obj:
        return answer  # not a Tinkoff request
    with open(os.path.join(ROOT, "password")) as f:
        password = f.read().strip()
    ok = obj.get("Token") == expected_token(obj, password)
    with open(os.path.join(ROOT, "token_checks"), "a") as f:
        f.write("%s %s\n" % ("ok" if ok else "bad", request["path"]))
    if ok:
        return answer
    body = {"Success": False, "ErrorCode": "204", "Message": "Неверный токен",
            "Details": "Token does not match"}
    return {"status": 200, "headers": [("Content-Type", "application/json")],
            "body": json.dumps(body, ensure_ascii=False).encode("utf-8")}
