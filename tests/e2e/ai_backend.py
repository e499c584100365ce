"""A fake AI backend for the end-to-end tests: HTTPS on 127.0.0.1 with a
certificate of an authority made at test time (openssl command line, in a
temporary folder removed at the end; nothing of it is kept). It records every
request and answers POST /v1/rank, /v1/review and /v1/explain as the real
backend does: the rank names every item it was sent, the review and the
explanation answer every item with a "cache" category and the texts of
review_text() and explain_text()."""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading

PROFILE = "openai-rado"
PROMPT_VERSION = 12


def review_text(i):
    return "Reviewed by the fake backend: item %d" % i


def explain_text(i):
    return "Explained by the fake backend: item %d" % i


def _openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)


def make_authority(folder):
    """A CA and a server certificate for 127.0.0.1 signed by it, in `folder`:
    (CA file, server certificate, server key)."""
    _openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=Tessarine test authority", "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign")
    _openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    _openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "1", "-extfile", "server.ext", "-out", "server.pem")
    return (os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key"))


def _result(kind, metadata):
    if kind == "rank":
        return {"ids": [item["i"] for item in metadata]}
    if kind == "review":
        return {"answers": [{"i": item["i"], "what": review_text(item["i"]), "category": "cache"}
                            for item in metadata]}
    return {"answers": [{"i": metadata["i"], "what": explain_text(metadata["i"]),
                         "category": "cache"}]}


class FakeAiBackend:
    """Started on entry, stopped on exit; `received` lists (path, headers, body)."""

    def __init__(self):
        self.received = []
        self._lock = threading.Lock()
        self._folder = tempfile.mkdtemp(prefix="tessarine-e2e-ai-")
        self.ca_file, cert, key = make_authority(self._folder)
        backend = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("content-length", "0"))))
                with backend._lock:
                    backend.received.append((self.path, dict(self.headers), body))
                kind = self.path.removeprefix("/v1/")
                if kind not in ("rank", "review", "explain"):
                    self.send_error(404)
                    return
                answer = json.dumps({"profile": PROFILE, "prompt_version": PROMPT_VERSION,
                                     "result": _result(kind, body["metadata"])}).encode()
                self.send_response(200)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.origin = "https://127.0.0.1:%d" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        shutil.rmtree(self._folder, ignore_errors=True)

    def requests(self):
        with self._lock:
            return list(self.received)

    def paths(self):
        return [path for path, _, _ in self.requests()]
