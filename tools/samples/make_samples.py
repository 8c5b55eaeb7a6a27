#!/usr/bin/env python3
"""Writes sample files of the preview kinds into a directory, for trying the
site and for its browser tests: an image, an audio file, a video, a PDF, a
long text file with markup in it, and an archive. Standard library only,
except the video, which is synthesised by ffmpeg (Debian package "ffmpeg")
and left out with a warning when ffmpeg is not installed.

    python3 tools/samples/make_samples.py OUT_DIR
"""
import io
import math
import os
import shutil
import struct
import subprocess
import sys
import wave
import zipfile
import zlib


def png(w, h, pixel):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def landscape(x, y, w=640, h=400):
    """Sky, a sun, and two rows of hills."""
    sky = (70 + y * 100 // h, 130 + y * 80 // h, 220)
    if (x - 480) ** 2 + (y - 110) ** 2 < 45 ** 2:
        return (255, 214, 90)
    far = 250 + 40 * math.sin(x / 70.0)
    near = 310 + 30 * math.sin(x / 45.0 + 1.3)
    if y > near:
        return (40, 120 - (y - 300) // 6, 60)
    if y > far:
        return (90, 150, 100)
    return sky


def audio_wav():
    """Three seconds of a rising tone pattern, 16-bit mono."""
    rate = 22050
    buf = io.BytesIO()
    with wave.open(buf, "wb") as wf:
        wf.setnchannels(1)
        wf.setsampwidth(2)
        wf.setframerate(rate)
        frames = bytearray()
        notes = [261.63, 329.63, 392.00, 523.25, 392.00, 329.63]
        for i in range(rate * 3):
            f = notes[(i * len(notes)) // (rate * 3)]
            env = min(1.0, (i % (rate // 2)) / 400.0) * (1 - (i % (rate // 2)) / (rate / 2))
            frames += struct.pack("<h", int(12000 * env * math.sin(2 * math.pi * f * i / rate)))
        wf.writeframes(bytes(frames))
    return buf.getvalue()


def pdf(pages):
    """A small PDF, one text page per entry of `pages`, with a valid xref."""
    objs = []
    kids = " ".join("%d 0 R" % (3 + 2 * i) for i in range(len(pages)))
    objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    objs.append(("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages))).encode())
    font_id = 3 + 2 * len(pages)
    for i, lines in enumerate(pages):
        text = "BT /F1 28 Tf 72 720 Td (%s) Tj /F1 14 Tf" % lines[0]
        for line in lines[1:]:
            text += " 0 -24 Td (%s) Tj" % line
        text += " ET 0.2 0.4 0.8 rg 72 400 468 40 re f"
        stream = text.encode()
        objs.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                     "/Resources << /Font << /F1 %d 0 R >> >> >>" % (4 + 2 * i, font_id)).encode())
        objs.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objs, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def long_text():
    """More than 64 KiB, starting with markup that must show as text."""
    head = ('<script>alert("not run")</script> & <b>not bold</b>\n'
            "Larkvault sample text file.\n\n")
    body = "".join("%05d The quick brown fox jumps over the lazy dog. \u00e9\u00e8\u00ea \u2603\n" % i
                   for i in range(1600))
    return (head + body).encode("utf-8")


def code():
    """A short program for the code view."""
    return (
        "#!/usr/bin/env python3\n"
        "\"\"\"Greets whoever is named on the command line.\"\"\"\n"
        "import sys\n"
        "\n"
        "\n"
        "def greet(name: str, times: int = 1) -> str:\n"
        "    # One greeting per line.\n"
        "    return \"\\n\".join(f\"Hello, {name}!\" for _ in range(times))\n"
        "\n"
        "\n"
        "if __name__ == \"__main__\":\n"
        "    print(greet(sys.argv[1] if len(sys.argv) > 1 else \"world\", 2))\n"
    ).encode()


def markdown():
    """A Markdown file whose source holds markup that must not run."""
    return (
        "# Larkvault sample notes\n\n"
        "Some *emphasis*, some **strong** text and `inline code`.\n\n"
        "- a list item\n- another, with [a link](/history)\n\n"
        "| Kind | Shown as |\n|---|---|\n| image | zoomable picture |\n| text | highlighted code |\n\n"
        "```python\nprint(\"hello\")\n```\n\n"
        "<script>window.__mdScript = 1</script>\n\n"
        "<img src=\"x\" onerror=\"window.__mdOnerror = 1\" alt=\"broken\">\n\n"
        "> A quotation.\n"
    ).encode()


def archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "A sample archive.\n")
        z.writestr("data/numbers.csv", "\n".join("%d,%d" % (i, i * i) for i in range(100)) + "\n")
    return buf.getvalue()


def video(path):
    """Six seconds of a moving test pattern with a tone, VP8 and Vorbis in WebM."""
    if not shutil.which("ffmpeg"):
        print("warning: ffmpeg is not installed; no video sample", file=sys.stderr)
        return False
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-threads", "2",
                    "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=6:sample_rate=48000",
                    "-c:v", "libvpx", "-b:v", "600k", "-deadline", "realtime", "-cpu-used", "8", "-g", "25",
                    "-c:a", "libvorbis", "-shortest", path], check=True)
    return True


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "landscape.png": png(640, 400, landscape),
        "chime.wav": audio_wav(),
        "document.pdf": pdf([["Larkvault sample", "A two-page document for the PDF viewer.", "Page 1 of 2"],
                             ["Second page", "Page 2 of 2"]]),
        "long-text.txt": long_text(),
        "hello.py": code(),
        "notes.md": markdown(),
        "sample-archive.zip": archive(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(os.path.join(out, name), len(data))
    clip = os.path.join(out, "clip.webm")
    if video(clip):
        print(clip, os.path.getsize(clip))


if __name__ == "__main__":
    main()
