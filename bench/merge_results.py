#!/usr/bin/env python3
"""Merges the sections of a partial benchmark run into bench/RESULTS.md.

  merge_results.py RESULTS NEW

Both files are cut at their "## " headings. Each section of NEW replaces the
section of RESULTS with the same heading, or, when RESULTS has none, goes in
before the soak section (or at the end). Everything else in RESULTS, its
opening lines included, stays as it is.

  merge_results.py --keep-written RESULTS NEW

After a whole run: NEW replaces RESULTS, and the sections of RESULTS that no
benchmark writes (notes written by hand on one measurement) are kept after
the new ones.
"""
import sys

SOAK = "## Memory under the soak load"


def sections(text):
    head, parts = [], []
    for line in text.splitlines(keepends=True):
        if line.startswith("## "):
            parts.append([line.rstrip("\n"), line])
        elif parts:
            parts[-1][1] += line
        else:
            head.append(line)
    return "".join(head), parts


def keep_written(path, new_path):
    _, old = sections(open(path).read())
    new_text = open(new_path).read()
    _, new = sections(new_text)
    titles = {t for t, _ in new}
    kept = [b.rstrip("\n") + "\n\n" for t, b in old if t not in titles]
    text = new_text.rstrip("\n") + "\n\n" + "".join(kept)
    open(path, "w").write(text.rstrip("\n") + "\n")


def main():
    if sys.argv[1] == "--keep-written":
        keep_written(sys.argv[2], sys.argv[3])
        return
    path, new_path = sys.argv[1], sys.argv[2]
    head, old = sections(open(path).read())
    _, new = sections(open(new_path).read())
    for title, body in new:
        # The line on the whole run belongs to the run that wrote it.
        body = "".join(l for l in body.splitlines(keepends=True) if not l.startswith("_The whole run took"))
        body = body.rstrip("\n") + "\n\n"
        at = next((i for i, (t, _) in enumerate(old) if t == title), None)
        if at is not None:
            old[at][1] = body
            continue
        soak = next((i for i, (t, _) in enumerate(old) if t == SOAK), len(old))
        old.insert(soak, [title, body])
    text = head + "".join(b for _, b in old)
    open(path, "w").write(text.rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
