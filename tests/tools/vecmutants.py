#!/usr/bin/env python3
"""Content streams of vecpages.py mutated byte by byte, from a seeded table:
each mutant changes, inserts or deletes a few bytes of one generated page.

    vecmutants.py doc OUT.pdf SEED COUNT   one document, a mutant per page
    vecmutants.py dir OUTDIR SEED COUNT    one-page documents (fuzz seeds)
"""
import os
import random
import sys

import vecpages

from pdfobjs import pdf_bytes

# Bytes a mutation puts in: digits and signs that make numbers huge, tiny or
# broken, brackets and string, name and procedure openers, operators that
# change the stack or the levels, blanks, and any byte.
BYTES = b'0123456789-+.eE9[](){}<>/%qQWnmlcvyhfSBbd \n\x00\xff'


def mutate(rnd, data):
    data = bytearray(data)
    for _ in range(rnd.randint(1, 4)):
        p = rnd.randrange(len(data))
        k = rnd.random()
        b = rnd.choice(BYTES) if rnd.random() < 0.8 else rnd.randrange(256)
        if k < 0.6:
            data[p] = b
        elif k < 0.8:
            data[p:p] = bytes([b]) * rnd.choice([1, 1, 2, 8])
        else:
            del data[p:p + rnd.randint(1, 6)]
    return bytes(data)


def mutants(seed, count):
    rnd = random.Random(seed)
    pages = vecpages.contents(seed, count, 100, 6)
    return [mutate(rnd, c) for c in pages]


def pdf(contents):
    objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
    kids = []
    for i, c in enumerate(contents):
        pn, cn = 3 + 2 * i, 4 + 2 * i
        kids.append(b'%d 0 R' % pn)
        objs[pn] = b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents %d 0 R >>' % cn
        objs[cn] = b'<< /Length %d >>\nstream\n' % len(c) + c + b'\nendstream'
    objs[2] = b'<< /Type /Pages /Kids [' + b' '.join(kids) + b'] /Count %d >>' % len(contents)
    return pdf_bytes(objs)


if __name__ == '__main__':
    mode, out, seed, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    ms = mutants(seed, count)
    if mode == 'doc':
        open(out, 'wb').write(pdf(ms))
    else:
        os.makedirs(out, exist_ok=True)
        for i, m in enumerate(ms):
            open(os.path.join(out, 'mutant-%d-%02d.pdf' % (seed, i)), 'wb').write(pdf([m]))
