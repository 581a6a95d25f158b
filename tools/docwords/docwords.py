#!/usr/bin/env python3
"""The words an independent reader finds in a document and ours do not.

For WordPerfect documents and Lotus 1-2-3 worksheets: the real documents of
a folder and the documents the project's generators write. Each document
is read by an independent reader (wpd2text for WordPerfect, wks2csv for
Lotus) and by our two paths: kescvt (the converter family, which indexing
uses) and kesflt (the filter framework, which highlighting uses; it reads
no worksheet). Per document and path the table lists the reader's words
that ours lack, counted as often as they occur:

  known       a difference that is right, with its reason: a letter the
              output code page (ISO 8859-1) has no byte for, a number
              written with more digits than the reader prints, or one this
              script names for the document (KNOWN below);
  split       a word ours has in pieces side by side;
  glue        a word ours has run into a neighbour;
  other       any other missing word.

Words are runs of letters and digits, lower-cased. The reader's note
markers ("[1]") and soft hyphens (which show only at a line's end) are no
part of its words. A worksheet's numbers are matched by value: wks2csv
prints six significant digits, ours every digit the value needs.

Exit status: 0 when every missing word is known, 1 when one is not, 77
(the test suite's "skipped") when no independent reader is installed.

Usage: docwords.py --kescvt PATH [--kesflt PATH] [--gen PROGRAM ...]
                   [--real DIR]
"""

import argparse
import collections
import concurrent.futures
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

WORDPERFECT = ('.wp', '.wpd')
LOTUS = ('.wks', '.wk1', '.wk3', '.123')

# Differences that are right, by document: the reader's words that ours
# lack there, and why.
KNOWN = {
    # A box whose packet carries no text flag: wpd2text reads nothing of it
    # and runs the words on either side together; ours keep them apart.
    'wp6-box.wpd': ({'beforeafter'}, 'wpd2text joins the words around a box it does not read'),
    'wp6-marks.wpd': ({'ab'}, 'wpd2text joins the words around the marks it does not read'),
    # Cells of rows with no table definition: wpd2text runs them together.
    'wp6-table.wpd': ({'a1b1a2b2'}, 'wpd2text joins the cells of a table without its definition'),
    # A worksheet release the converter family does not read: its bytes
    # pass as plain text, which holds the labels but not the numbers.
    'cells.123': (None, 'release 97 worksheets are not read by the converter (plain text only)'),
}

# What ours write beyond the reader's words, where it is right: the text
# of an equation box (wpd2text prints none), endnotes (likewise), box and
# comment texts of generated documents.
EXTRA = {
    'TOPOPREC.WPD': 'equation-box text and figure captions, which wpd2text omits',
    'r6-notes.wpd': 'an endnote, which wpd2text omits',
}

WORD = re.compile(r'[^\W_]+')


def words(text):
    return [w.lower() for w in WORD.findall(text)]


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode, r.stdout


def ours(tool, doc, work):
    out = os.path.join(work, 'ours.txt')
    if os.path.exists(out):
        os.remove(out)
    rc, _ = run([tool, doc, out])
    if not os.path.exists(out):
        return rc, None
    with open(out, 'rb') as f:
        return rc, f.read().decode('latin-1')


def wpd2text(doc):
    rc, out = run(['wpd2text', doc])
    if rc != 0:
        return None
    text = out.decode('utf-8', 'replace')
    return re.sub(r'\[[0-9]+\]', ' ', text).replace('\u00ad', '')


def wks2csv(doc):
    rc, out = run(['wks2csv', doc])
    if rc != 0 or not out:
        return None
    rows = list(csv.reader(io.StringIO(out.decode('utf-8', 'replace'))))
    return [c for r in rows[1:] for c in r if c != '']  # the first row names the columns


def number(text):
    try:
        x = float(text)
    except ValueError:
        return None
    return x if x == x and abs(x) != float('inf') else None


def numbers(cells, text):
    """The words of the reader's number cells that ours write otherwise: each
    cell is matched by value with a number of ours, and the words of the
    cell that the number of ours lacks are a difference of format."""
    mine = collections.defaultdict(list)
    for t in text.split():
        x = number(t)
        if x is not None:
            mine['%g' % x].append(t)
    formats = collections.Counter()
    for c in cells:
        x = number(c)
        if x is not None and mine['%g' % x]:
            t = mine['%g' % x].pop()
            formats.update(collections.Counter(words(c)) - collections.Counter(words(t)))
    return formats


def cause(w, mine, mineset, refset):
    """Why a word of the reader is missing from ours."""
    for i in range(len(mine)):
        if not w.startswith(mine[i]) or mine[i] == w:
            continue
        joined = mine[i]
        for j in range(i + 1, len(mine)):
            joined += mine[j]
            if joined == w:
                return 'split'
            if not w.startswith(joined):
                break
    for m in mineset:
        if m != w and w in m and m not in refset:
            return 'glue'
    return 'other'


def compare(ref, mine, known, formats):
    """The row of one document and path."""
    R, M = collections.Counter(ref), collections.Counter(mine)
    missing = R - M
    row = {'ref': sum(R.values()), 'ours': sum(M.values()), 'extra': sum((M - R).values()),
           'known': collections.Counter(), 'faults': collections.Counter(), 'words': {}}
    refset, mineset = set(R), set(M)
    for w, n in missing.items():
        formatted = min(n, formats[w])
        if formatted:
            row['known']['number words wks2csv writes with six digits, ours with all'] += formatted
            n -= formatted
            if not n:
                continue
        if any(ord(c) > 0xFF for c in w):
            why = 'no ISO 8859-1 letter for it (written "_")'
        elif known and (known[0] is None or w in known[0]):
            why = known[1]
        else:
            why = None
        if why:
            row['known'][why] += n
        else:
            c = cause(w, mine, mineset, refset)
            row['faults'][c] += n
            row['words'].setdefault(c, []).append(w)
    return row


def documents(args, work):
    docs = []
    for gen in args.gen or []:
        folder = os.path.join(work, 'gen%d' % len(docs))
        os.makedirs(folder)
        if subprocess.run([gen, folder], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit('docwords: %s failed' % gen)
        docs += [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
    real = args.real
    if real and os.path.isdir(real):
        docs = [os.path.join(real, f) for f in sorted(os.listdir(real))] + docs
    elif real:
        print('docwords: no folder %s: the real documents are left out' % real)
    return [d for d in docs if d.lower().endswith(WORDPERFECT + LOTUS)]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--kescvt', required=True)
    p.add_argument('--kesflt')
    p.add_argument('--gen', action='append', help='a program that writes documents into the folder it is given')
    p.add_argument('--real', help='a folder of real documents')
    args = p.parse_args()

    have = {r: shutil.which(r) is not None for r in ('wpd2text', 'wks2csv')}
    if not any(have.values()):
        print('docwords: skipped: neither wpd2text (libwpd-tools) nor wks2csv (libwps-tools) is installed')
        return 77
    for r, ok in have.items():
        if not ok:
            print('docwords: %s is not installed: its documents are left out' % r)

    work = tempfile.mkdtemp(prefix='docwords.')
    try:
        docs = [d for d in documents(args, work) if have[reader(d)]]
        # The documents are read side by side, each in a folder of its own.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            done = pool.map(lambda i: rowsof(docs[i], args, os.path.join(work, 'run%d' % i)), range(len(docs)))
            rows = [r for rs in done for r in rs]
        return report(rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def reader(doc):
    return 'wks2csv' if doc.lower().endswith(LOTUS) else 'wpd2text'


def rowsof(doc, args, work):
    """The rows of one document: one a path of ours."""
    os.makedirs(work)
    name = os.path.basename(doc)
    lotus = reader(doc) == 'wks2csv'
    ref = wks2csv(doc) if lotus else wpd2text(doc)
    if ref is None:
        return [(name, reader(doc), '-', None, 'the reader refuses it')]
    paths = [('kescvt', args.kescvt)]
    if args.kesflt and not lotus:
        paths.append(('kesflt', args.kesflt))
    rows = []
    for path, tool in paths:
        rc, text = ours(tool, doc, work)
        note = '' if rc == 0 else 'status %d' % rc
        text = text or ''
        formats = numbers(ref, text) if lotus else collections.Counter()
        reftext = ' '.join(ref) if lotus else ref
        rows.append((name, reader(doc), path, compare(words(reftext), words(text), KNOWN.get(name), formats), note))
    return rows


def report(rows):
    head = '%-26s %-8s %-6s %6s %6s %7s %6s %5s %5s %5s  %s'
    print(head % ('document', 'reader', 'ours', 'words', 'ours', 'missing', 'known', 'split', 'glue', 'other',
                  'reasons'))
    bad = 0
    for name, reader, path, row, note in rows:
        if row is None:
            print('%-26s %-8s %-6s  %s' % (name, reader, path, note))
            continue
        f = row['faults']
        missing = sum(row['known'].values()) + sum(f.values())
        why = '; '.join('%d %s' % (n, r) for r, n in row['known'].items())
        if row['extra'] and name in EXTRA:
            why += ('; ' if why else '') + '%d more words of ours: %s' % (row['extra'], EXTRA[name])
        if note:
            why += ('; ' if why else '') + note
        print(head % (name, reader, path, row['ref'], row['ours'], missing, sum(row['known'].values()),
                      f['split'], f['glue'], f['other'], why))
        if f:
            bad += 1
            for c, ws in sorted(row['words'].items()):
                print('    %s: %s' % (c, ' '.join(sorted(ws)[:20])))
    print('docwords: %d document paths with missing words that are not known' % bad if bad else
          'docwords: every missing word is known')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
