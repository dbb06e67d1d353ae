#!/usr/bin/env python3
"""A stand-in for AWS Systems Manager Parameter Store and the credential
endpoints, on loopback, for the tests.

It checks the Signature Version 4 of every GetParametersByPath request with
its own implementation (hmac and hashlib), serves pages of parameters and
scripted errors, and also answers as an EC2 instance metadata service (with
the IMDSv2 token flow) and as a container credentials endpoint.

Usage: fake_ssm.py SCENARIO.json LOG.jsonl
Prints "PORT <n>" on its first line once it listens on 127.0.0.1:<n>, then
serves until it is killed or until it has been idle for "idle_seconds"
(default 120), so it never outlives a test run.

Scenario keys (all optional):
  credentials: [{"access_key", "secret_key", "token"}]  accepted signers
  region: "us-east-1"                                   expected in the scope
  rules: [{"path", "token", "times", "status", "body", "raw"}]
      A GetParametersByPath request is answered by the first rule whose
      "path" equals its Path, whose "token" equals its NextToken (null or
      absent: a request without one) and that has "times" left (absent:
      unlimited). "body" is sent as JSON, "raw" as it stands; status 200 by
      default.
  parameters: {"/name": "value"}, page_size: 10
      A request that no rule answers is served from this store: the
      parameters directly below Path (not recursive), sorted by name, in pages
      of page_size with the tokens "page-1", "page-2", ...
  imds: {"token", "role", "credentials", "token_status", "require_token"}
  container: {"path", "authorization", "credentials", "status"}
Every request is appended to the log as one JSON line.
"""

import hashlib
import hmac
import json
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCENARIO = {}
LOG_PATH = ""
LOCK = threading.Lock()
LAST_ACTIVITY = [time.monotonic()]
TIMES_LEFT = {}

AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
    r"SignedHeaders=([a-z0-9;\-]+), Signature=([0-9a-f]{64})$")


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def hmac_sha256(key, msg):
    return hmac.new(key, msg.encode("utf-8"), hashlib.sha256).digest()


def canonical_uri(path):
    segments = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if segments:
                segments.pop()
            continue
        segments.append(seg)
    out = "/" + "/".join(segments)
    if segments and path.endswith("/"):
        out += "/"
    return urllib.parse.quote(out, safe="/-_.~")


def canonical_query(query):
    pairs = []
    for part in query.split("&"):
        if not part:
            continue
        key, _, value = part.partition("=")
        pairs.append((urllib.parse.quote(urllib.parse.unquote(key), safe="-_.~"),
                      urllib.parse.quote(urllib.parse.unquote(value), safe="-_.~")))
    pairs.sort()
    return "&".join(k + "=" + v for k, v in pairs)


def check_signature(handler, body):
    """Returns None when the signature is right, else the reason."""
    auth = handler.headers.get("Authorization", "")
    m = AUTH_RE.match(auth)
    if not m:
        return "malformed Authorization header"
    access_key, day, region, service, signed, signature = m.groups()
    creds = None
    for c in SCENARIO.get("credentials", []):
        if c.get("access_key") == access_key:
            creds = c
    if creds is None:
        return "unknown access key"
    if service != "ssm":
        return "service is not ssm"
    if region != SCENARIO.get("region", "us-east-1"):
        return "wrong region " + region
    amz_date = handler.headers.get("X-Amz-Date", "")
    if not re.match(r"^\d{8}T\d{6}Z$", amz_date) or amz_date[:8] != day:
        return "bad X-Amz-Date"
    signed_names = signed.split(";")
    for needed in ("host", "x-amz-date", "x-amz-target", "content-type"):
        if needed not in signed_names:
            return needed + " is not signed"
    token = creds.get("token")
    if token:
        if "x-amz-security-token" not in signed_names:
            return "x-amz-security-token is not signed"
        if handler.headers.get("X-Amz-Security-Token") != token:
            return "wrong session token"
    elif handler.headers.get("X-Amz-Security-Token") is not None:
        return "unexpected session token"
    lines = []
    for name in signed_names:
        values = handler.headers.get_all(name) or []
        if not values:
            return "signed header missing: " + name
        joined = ",".join(" ".join(v.split()) for v in values)
        lines.append(name + ":" + joined + "\n")
    path, _, query = handler.path.partition("?")
    creq = "\n".join([handler.command, canonical_uri(path), canonical_query(query),
                      "".join(lines), signed, sha256_hex(body)])
    scope = "/".join([day, region, service, "aws4_request"])
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, sha256_hex(creq.encode("utf-8"))])
    key = hmac_sha256(("AWS4" + creds["secret_key"]).encode("utf-8"), day)
    key = hmac_sha256(key, region)
    key = hmac_sha256(key, service)
    key = hmac_sha256(key, "aws4_request")
    expected = hmac.new(key, sts.encode("utf-8"), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, signature):
        return "signature mismatch"
    return None


def store_page(path, token):
    store = SCENARIO.get("parameters", {})
    below = sorted(n for n in store
                   if n.startswith(path) and len(n) > len(path) and "/" not in n[len(path):])
    size = int(SCENARIO.get("page_size", 10))
    index = int(token[len("page-"):]) if token and token.startswith("page-") else 0
    chunk = below[index * size:(index + 1) * size]
    page = {"Parameters": [{"Name": n, "Value": store[n], "Type": "String"} for n in chunk]}
    if (index + 1) * size < len(below):
        page["NextToken"] = "page-%d" % (index + 1)
    return page


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output clean
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def _send(self, status, payload, content_type="application/x-amz-json-1.1"):
        if isinstance(payload, (dict, list)) or payload is None:
            data = json.dumps(payload).encode("utf-8")
        else:
            data = payload.encode("utf-8") if isinstance(payload, str) else payload
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _log(self, entry):
        with LOCK:
            LAST_ACTIVITY[0] = time.monotonic()
            with open(LOG_PATH, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def _entry(self, body, **extra):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        try:
            entry["body"] = json.loads(body) if body else None
        except ValueError:
            entry["body"] = body.decode("utf-8", "replace")
        entry.update(extra)
        return entry

    def do_PUT(self):
        body = self._body()
        self._log(self._entry(body))
        imds = SCENARIO.get("imds")
        if self.path != "/latest/api/token" or imds is None:
            return self._send(404, {"message": "not found"})
        status = imds.get("token_status", 200)
        if status != 200:
            return self._send(status, "", "text/plain")
        if not self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
            return self._send(400, "", "text/plain")
        return self._send(200, imds.get("token", "imds-token"), "text/plain")

    def do_GET(self):
        body = self._body()
        self._log(self._entry(body))
        imds = SCENARIO.get("imds")
        prefix = "/latest/meta-data/iam/security-credentials/"
        if imds is not None and self.path.startswith(prefix):
            if imds.get("require_token", True) and \
                    self.headers.get("X-aws-ec2-metadata-token") != imds.get("token", "imds-token"):
                return self._send(401, "", "text/plain")
            role = imds.get("role")
            rest = self.path[len(prefix):]
            if rest == "":
                if not role:
                    return self._send(404, "", "text/plain")
                return self._send(200, role + "\n", "text/plain")
            if rest != role:
                return self._send(404, "", "text/plain")
            return self._send(200, imds.get("credentials", {}), "application/json")
        container = SCENARIO.get("container")
        if container is not None and self.path == container.get("path", "/creds"):
            want = container.get("authorization")
            if want is not None and self.headers.get("Authorization") != want:
                return self._send(403, {"code": "AccessDenied", "message": "bad token"},
                                  "application/json")
            return self._send(container.get("status", 200), container.get("credentials", {}),
                              "application/json")
        return self._send(404, {"message": "not found"})

    def do_POST(self):
        body = self._body()
        reason = check_signature(self, body)
        target = self.headers.get("X-Amz-Target")
        ctype = self.headers.get("Content-Type")
        self._log(self._entry(body, signature_ok=reason is None, signature_problem=reason))
        if reason is not None:
            return self._send(403, {"__type": "InvalidSignatureException", "message": reason})
        if target != "AmazonSSM.GetParametersByPath" or ctype != "application/x-amz-json-1.1":
            return self._send(400, {"__type": "UnknownOperationException"})
        try:
            req = json.loads(body)
        except ValueError:
            return self._send(400, {"__type": "SerializationException"})
        path, token = req.get("Path"), req.get("NextToken")
        chosen = None
        with LOCK:
            for i, rule in enumerate(SCENARIO.get("rules", [])):
                if rule.get("path") != path or rule.get("token") != token:
                    continue
                left = TIMES_LEFT.get(i, rule.get("times"))
                if left is not None:
                    if left <= 0:
                        continue
                    TIMES_LEFT[i] = left - 1
                chosen = rule
                break
        if chosen is None:
            return self._send(200, store_page(path, token))
        if "raw" in chosen:
            return self._send(chosen.get("status", 200), chosen["raw"])
        return self._send(chosen.get("status", 200), chosen.get("body"))


def main():
    global SCENARIO, LOG_PATH
    with open(sys.argv[1], encoding="utf-8") as f:
        SCENARIO = json.load(f)
    LOG_PATH = sys.argv[2]
    open(LOG_PATH, "w", encoding="utf-8").close()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    idle = float(SCENARIO.get("idle_seconds", 120))

    def watchdog():
        while time.monotonic() - LAST_ACTIVITY[0] < idle:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
