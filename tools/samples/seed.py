#!/usr/bin/env python3
"""Uploads the sample files to a running back-end and prints their viewer
addresses. Generates the samples first when the directory has none.

    python3 tools/samples/seed.py [--api http://127.0.0.1:8080/api]
                                  [--dir build/samples] [--ui http://127.0.0.1:8081]
Waits up to 15 seconds for the back-end to answer. Prints one line per file,
"<kind> <id> <viewer address>", and exits non-zero when an upload fails.
"""
import argparse
import json
import mimetypes
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

KINDS = {
    "landscape.png": "image", "chime.wav": "audio", "clip.webm": "video", "document.pdf": "pdf",
    "long-text.txt": "text", "hello.py": "code", "notes.md": "markdown", "sample-archive.zip": "archive",
}


def upload(api, path):
    name = os.path.basename(path)
    boundary = uuid.uuid4().hex
    with open(path, "rb") as f:
        data = f.read()
    mime = mimetypes.guess_type(name)[0] or "application/octet-stream"
    body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
             "Content-Type: %s\r\n\r\n" % (boundary, name, mime)).encode() + data
            + ("\r\n--%s\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n"
               "Sample file (%s)\r\n--%s--\r\n" % (boundary, KINDS.get(name, "other"), boundary)).encode())
    req = urllib.request.Request(api.rstrip("/") + "/file", data=body, method="POST",
                                 headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
    with urllib.request.urlopen(req, timeout=30) as resp:
        return json.loads(resp.read())


def wait_for(api, seconds):
    deadline = time.time() + seconds
    while True:
        try:
            urllib.request.urlopen(api.rstrip("/") + "/limits", timeout=2)
            return True
        except urllib.error.HTTPError:
            return True  # it answered, if only with a refusal
        except (urllib.error.URLError, OSError):
            if time.time() > deadline:
                return False
            time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--api", default="http://127.0.0.1:8080/api")
    ap.add_argument("--dir", default=os.path.join("build", "samples"))
    ap.add_argument("--ui", default="http://127.0.0.1:8081")
    args = ap.parse_args()
    if not any(os.path.exists(os.path.join(args.dir, n)) for n in KINDS):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([sys.executable, os.path.join(here, "make_samples.py"), args.dir], check=True,
                       stdout=subprocess.DEVNULL)
    if not wait_for(args.api, 15):
        sys.exit("seed: the back-end at %s does not answer" % args.api)
    failed = False
    for name in KINDS:
        path = os.path.join(args.dir, name)
        if not os.path.exists(path):
            continue
        try:
            info = upload(args.api, path)
        except (urllib.error.URLError, OSError, ValueError) as e:
            print("seed: uploading %s failed: %s" % (name, e), file=sys.stderr)
            failed = True
            continue
        print(KINDS[name], info["id"], "%s/u/%s" % (args.ui.rstrip("/"), info["id"]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
