#!/usr/bin/env python3
"""Compares the words of Word documents as this system reads them with the
words an independent reader finds in them (antiword, else catdoc), one row
a document and a way of reading it:

    cvt   the converter family's text (kescvt INPUT OUTPUT)
    zone  the full reader's text (kescvt -z ZONES INPUT OUTPUT)
    flt   the filter framework's plain text (kesflt INPUT OUTPUT)

Each row gives the reader used, its word count, the share of its words
(counted with repeats) found in ours, and the words missing from ours, most
frequent first. A word is a run of letters and digits, lower-cased; the
converter's text is read in code page 1252, the framework's in ISO 8859-1
(what each is written in for a Western document).

    wordcmp.py --build BUILD_DIR [--min PCT] [--words N] FILE...

With --min the exit status is 1 when any row of a document the reader
accepts falls below PCT per cent. Run by hand for the table of the closing
notes; the test suite has its own check (converters/word/tests).
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

WORD = re.compile(r"[^\W_]+")


def words(text):
    return [w.lower() for w in WORD.findall(text)]


def independent(path):
    """The reader that accepts the document and its words, or (None, [])."""
    if shutil.which("antiword"):
        r = subprocess.run(["antiword", "-m", "UTF-8.txt", path], capture_output=True)
        if r.returncode == 0 and r.stdout.strip():
            return "antiword", words(r.stdout.decode("utf-8", "replace"))
    if shutil.which("catdoc"):
        r = subprocess.run(["catdoc", "-d", "utf-8", path], capture_output=True)
        if r.returncode == 0 and r.stdout.strip():
            return "catdoc", words(r.stdout.decode("utf-8", "replace"))
    return None, []


def ours(build, way, path, tmp):
    """Our words by one way, or None when the run fails."""
    out = os.path.join(tmp, "out.txt")
    if os.path.exists(out):
        os.remove(out)
    if way == "flt":
        cmd, enc = [os.path.join(build, "filters/tool/kesflt"), path, out], "latin-1"
    elif way == "zone":
        cmd, enc = [os.path.join(build, "converters/tool/kescvt"), "-z", os.path.join(tmp, "z"), path, out], "cp1252"
    else:
        cmd, enc = [os.path.join(build, "converters/tool/kescvt"), path, out], "cp1252"
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        return words(f.read().decode(enc, "replace"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--min", type=float)
    ap.add_argument("--words", type=int, default=12)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    low = False
    with tempfile.TemporaryDirectory() as tmp:
        for path in a.files:
            name = os.path.basename(path)
            reader, ref = independent(path)
            if not reader:
                print("%-28s no independent reader accepts it" % name)
                continue
            want = collections.Counter(ref)
            for way in ("cvt", "zone", "flt"):
                got = ours(a.build, way, path, tmp)
                if got is None:
                    print("%-28s %-4s %-8s %5d  FAILED" % (name, way, reader, len(ref)))
                    low = True
                    continue
                missing = want - collections.Counter(got)
                lost = sum(missing.values())
                pct = 100.0 * (len(ref) - lost) / len(ref)
                show = " ".join("%s%s" % (w, "" if n == 1 else "x%d" % n)
                                for w, n in missing.most_common(a.words))
                print("%-28s %-4s %-8s %5d %6.1f%%  %s" % (name, way, reader, len(ref), pct, show))
                if a.min is not None and pct < a.min:
                    low = True
    return 1 if low else 0


if __name__ == "__main__":
    sys.exit(main())
