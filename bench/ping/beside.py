"""The other user's requests beside a flood, for bench/bodyroom/flood.py and
bench/spoolroom/declare.py: JSON bodies of a given size posted to a route,
and multipart uploads of a given size to /api/v1/file/receive (the form of
bench/ping/uploads.py), each on a connection of its own, one after the
other, the answer read as soon as it comes (a refusal may come before the
body is sent).

    others(port, source, token, path, body_sizes, upload_sizes, tries)
        TRIES bodies of each of body_sizes to PATH, then TRIES uploads of each
        of upload_sizes; returns [(kind, size, ok, answers)], ok the number
        answered 200 with status 0, answers how each was answered ("200/0",
        "503", "closed", ...: answer_of).
    print_others(results, tries)
        Prints a line "KIND SIZE ok N of TRIES answers {...}" for each.
"""
import json
import selectors
import time

from slots import connect, framed
from uploads import form_of_length, request_head


def answer_of(data):
    """How an answer's first bytes read: "503", "200/0", ..., or "closed"."""
    if not data.startswith(b"HTTP/"):
        return "closed"
    head, _, rest = data.partition(b"\r\n\r\n")
    code = head.split(b" ", 2)[1].decode(errors="replace")
    if code != "200":
        return code
    try:
        return "200/%s" % json.loads(rest).get("status")
    except ValueError:
        return "200/?"


def send(port, source, data, timeout):
    """Sends the request `data` on a new connection from `source`, reading
    the answer meanwhile; returns how it was answered (answer_of)."""
    data = memoryview(data)
    start = time.monotonic()
    try:
        s = connect(port, source, 10)
    except OSError as e:
        return "connect " + type(e).__name__
    s.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    got, sent = b"", 0
    try:
        while time.monotonic() - start < timeout:
            for key, events in sel.select(1):
                if events & selectors.EVENT_READ:
                    try:
                        part = s.recv(65536)
                    except OSError:
                        part = b""
                    if not part:
                        return answer_of(got)
                    got += part
                    if framed(got):
                        return answer_of(got)
                if events & selectors.EVENT_WRITE:
                    try:
                        sent += s.send(data[sent:sent + (1 << 20)])
                    except OSError:
                        sel.modify(s, selectors.EVENT_READ)  # the answer may still be there to read
                        continue
                    if sent == len(data):
                        sel.modify(s, selectors.EVENT_READ)
        return "no answer in %d s" % timeout
    finally:
        sel.close()
        s.close()


def post_json(port, source, token, path, size, timeout=60):
    """A JSON body of `size` bytes (an object with one long string) to PATH."""
    body = b'{"pad":"' + b"y" * (size - 10) + b'"}'
    head = ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nXClientType: tavrelweb\r\n"
            "Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n" % (path, token, len(body))).encode()
    return send(port, source, head + body, timeout)


def upload(port, source, token, size, timeout=120):
    """One whole upload of a `size`-byte body."""
    head, file_size, tail = form_of_length(size)
    return send(port, source, request_head(token, b"Content-Length: %d\r\n" % size) + head + b"X" * file_size + tail,
                timeout)


def others(port, source, token, path, body_sizes, upload_sizes, tries):
    results = []
    for kind, sizes, one in (("body", body_sizes, lambda n: post_json(port, source, token, path, n)),
                             ("upload", upload_sizes, lambda n: upload(port, source, token, n))):
        for size in sizes:
            ok, answers = 0, {}
            for _ in range(tries):
                what = one(size)
                answers[what] = answers.get(what, 0) + 1
                ok += what == "200/0"
            results.append((kind, size, ok, answers))
    return results


def print_others(results, tries):
    for kind, size, ok, answers in results:
        print("%-6s %8d ok %d of %d answers %s" % (kind, size, ok, tries, answers), flush=True)
