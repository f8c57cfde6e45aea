#!/usr/bin/env python3
"""Writes seeded random vector pages as a PDF document: lines and curves of
widths 0 to 20, dashes, joins, caps, both fill rules, clips, nested q/Q,
cm, gray and RGB colours.

    vecpages.py OUT.pdf SEED PAGES [SIZE] [SHAPES]

SIZE is the page's side in points (default 100), SHAPES the number of
painted shapes per page (default 12). The same seed writes the same file.
"""
import random
import sys
import zlib

from pdfobjs import pdf_bytes


def num(v):
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    return s if s not in ('-0', '') else '0'


def colour(rnd, stroke):
    if rnd.random() < 0.4:
        return '%s %s' % (num(rnd.choice([0, 0.25, 0.5, 0.75, 1])), 'G' if stroke else 'g')
    c = ' '.join(num(rnd.choice([0, 0.2, 0.5, 0.8, 1])) for _ in range(3))
    return '%s %s' % (c, 'RG' if stroke else 'rg')


def path(rnd, size):
    def pt():
        return '%s %s' % (num(rnd.uniform(0, size)), num(rnd.uniform(0, size)))
    if rnd.random() < 0.25:
        x, y = rnd.uniform(0, size * 0.8), rnd.uniform(0, size * 0.8)
        return ['%s %s %s %s re' % (num(x), num(y), num(rnd.uniform(2, size - x)), num(rnd.uniform(2, size - y)))]
    ops = [pt() + ' m']
    for _ in range(rnd.randint(1, 6)):
        k = rnd.random()
        if k < 0.5:
            ops.append(pt() + ' l')
        elif k < 0.8:
            ops.append('%s %s %s c' % (pt(), pt(), pt()))
        elif k < 0.9:
            ops.append('%s %s v' % (pt(), pt()))
        else:
            ops.append('%s %s y' % (pt(), pt()))
    if rnd.random() < 0.5:
        ops.append('h')
    return ops


def shape(rnd, size, depth=0):
    out = []
    nest = rnd.random() < 0.6
    if nest:
        out.append('q')
    if rnd.random() < 0.3:
        a, d = rnd.uniform(0.6, 1.4), rnd.uniform(0.6, 1.4)
        b, c = rnd.uniform(-0.3, 0.3), rnd.uniform(-0.3, 0.3)
        out.append('%s %s %s %s %s %s cm' % (num(a), num(b), num(c), num(d),
                                             num(rnd.uniform(-10, 10)), num(rnd.uniform(-10, 10))))
    out.append('%s w %d J %d j %s M' % (num(rnd.choice([0, 0.5, 1, 2, 4, 8, 13, 20])),
                                        rnd.randint(0, 2), rnd.randint(0, 2), num(rnd.choice([1, 2, 4, 10]))))
    if rnd.random() < 0.3:
        dash = ' '.join(num(rnd.uniform(3, 12)) for _ in range(rnd.choice([1, 2, 2, 4])))
        out.append('[%s] %s d' % (dash, num(rnd.uniform(0, 5))))
    out.append(colour(rnd, False))
    out.append(colour(rnd, True))
    if rnd.random() < 0.2:
        out += path(rnd, size)
        out.append(rnd.choice(['W n', 'W* n']))
    if depth < 2 and rnd.random() < 0.15:
        out += shape(rnd, size, depth + 1)
    out += path(rnd, size)
    out.append(rnd.choice(['S', 's', 'f', 'f*', 'B', 'B*', 'b', 'b*', 'S', 'f']))
    if nest:
        out.append('Q')
    return out


def page_content(rnd, size, shapes):
    out = []
    for _ in range(shapes):
        out += shape(rnd, size)
    return '\n'.join(out).encode() + b'\n'


def write(path_out, seed, pages, size=100, shapes=12):
    rnd = random.Random(seed)
    objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
    kids = []
    for i in range(pages):
        pn, cn = 3 + 2 * i, 4 + 2 * i
        kids.append('%d 0 R' % pn)
        objs[pn] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R >>'
                    % (size, size, cn)).encode()
        data = zlib.compress(page_content(rnd, size, shapes))
        objs[cn] = (b'<< /Length %d /Filter /FlateDecode >>\nstream\n' % len(data)) + data + b'\nendstream'
    objs[2] = ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join(kids), pages)).encode()
    with open(path_out, 'wb') as f:
        f.write(pdf_bytes(objs))


def contents(seed, pages, size=100, shapes=12):
    """The content streams write() would write, uncompressed."""
    rnd = random.Random(seed)
    return [page_content(rnd, size, shapes) for _ in range(pages)]


if __name__ == '__main__':
    a = sys.argv[1:]
    write(a[0], int(a[1]), int(a[2]), *(int(x) for x in a[3:5]))
