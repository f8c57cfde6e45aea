#!/usr/bin/env python3
"""Writes a small PDF file from a readable description, computing every
offset, length and cross-reference entry.

    mkpdf.py OUT.pdf < DESCRIPTION

The description is read line by line; '#' starts a comment line. Directives:

    header TEXT         the header line (default "%PDF-1.4"); \\n, \\r, \\xNN escapes
    prefix N            N bytes of text before the header
    eol lf|crlf         line ends of the file's own structure (default lf)
    xref classic|stream|hybrid
                        the kind of cross-reference data (default classic)
    obj N [G] [raw]     object N (generation G, default 0); the lines up to the
                        next directive are its value ("raw": written as they
                        stand after the header, without "endobj")
    in S                the current object lies in object stream S (ignored,
                        with its objstm, by a classic table)
    stream [OPTIONS]    the lines up to "endstream" are the current object's
                        data (its value is the stream dictionary, which gets
                        its /Length); options: "flate" compresses them, "cr"
                        ends the stream keyword with a carriage return alone,
                        "length=TEXT" writes TEXT as the Length ("_" for
                        a blank)
    endstream
    objstm S [N]        object S is an object stream holding the objects put
                        "in S"; N overrides the count it states
    trailer ENTRIES     more trailer entries ("/Root 1 0 R" is the default)
    update              starts a new section: an incremental update
    prevloop            the oldest section's trailer points back at the newest
    shift N K           object N's cross-reference offset is moved by K bytes
    tail TEXT | zeros N what follows "%%EOF" (default: the line end)
    pad N               pads the file with a comment to at least N bytes
"""
import sys
import zlib


def unescape(text):
    return text.encode('latin-1').decode('unicode_escape').encode('latin-1')


class Obj:
    def __init__(self, num, gen):
        self.num, self.gen = num, gen
        self.lines = []
        self.data = None
        self.flate = False
        self.stm = None


def parse(lines):
    doc = {'header': b'%PDF-1.4', 'prefix': 0, 'eol': b'\n', 'xref': 'classic',
           'trailer': [], 'sections': [[]], 'objstm_n': {}, 'prevloop': False,
           'shift': {}, 'tail': None, 'pad': 0}
    cur = None
    in_stream = False
    for raw in lines:
        line = raw.rstrip('\n')
        if in_stream:
            if line.strip() == 'endstream':
                in_stream = False
            else:
                cur.data.append(line)
            continue
        if line.startswith('#'):
            continue
        word, _, rest = line.strip().partition(' ')
        if cur is not None and getattr(cur, 'raw', False) and word in ('stream', 'endstream', 'in'):
            cur.lines.append(line)
        elif word == 'header':
            doc['header'] = unescape(rest)
        elif word == 'prefix':
            doc['prefix'] = int(rest)
        elif word == 'eol':
            doc['eol'] = b'\r\n' if rest == 'crlf' else b'\n'
        elif word == 'xref':
            doc['xref'] = rest
        elif word == 'obj':
            parts = rest.split()
            raw = 'raw' in parts
            parts = [x for x in parts if x != 'raw']
            cur = Obj(int(parts[0]), int(parts[1]) if len(parts) > 1 else 0)
            cur.raw = raw
            doc['sections'][-1].append(cur)
        elif word == 'in':
            cur.stm = int(rest)
        elif word == 'stream':
            opts = rest.split()
            cur.data, cur.flate, in_stream = [], 'flate' in opts, True
            cur.cr = 'cr' in opts
            cur.length = None
            for o in opts:
                if o.startswith('length='):
                    cur.length = o[7:].replace('_', ' ')
        elif word == 'objstm':
            parts = rest.split()
            cur = Obj(int(parts[0]), 0)
            cur.objstm = True
            doc['sections'][-1].append(cur)
            if len(parts) > 1:
                doc['objstm_n'][cur.num] = int(parts[1])
        elif word == 'trailer':
            doc['trailer'].append(rest)
        elif word == 'update':
            doc['sections'].append([])
            cur = None
        elif word == 'prevloop':
            doc['prevloop'] = True
        elif word == 'shift':
            n, k = rest.split()
            doc['shift'][int(n)] = int(k)
        elif word == 'tail':
            if rest.startswith('zeros '):
                doc['tail'] = b'\n' + bytes(int(rest.split()[1]))
            else:
                doc['tail'] = unescape(rest)
        elif word == 'pad':
            doc['pad'] = int(rest)
        elif cur is not None:
            cur.lines.append(line)
    return doc


def body(obj):
    return '\n'.join(obj.lines).strip().encode('latin-1')


def stream_bytes(dict_text, data, flate, eol, cr=False, length=None):
    if flate:
        data = zlib.compress(data)
    d = dict_text.rstrip()
    if not d.endswith(b'>>'):
        raise SystemExit('a stream needs a dictionary ending in >>')
    d = d[:-2] + b' /Length %s >>' % (str(len(data)) if length is None else length).encode()
    return d + b'\nstream' + (b'\r' if cr else eol) + data + eol + b'endstream'


def build(doc):
    eol = doc['eol']
    out = bytearray()
    if doc['prefix']:
        junk = (b'this is not PDF data ' * (doc['prefix'] // 21 + 1))[:doc['prefix'] - 1] + b'\n'
        out += junk
    base = len(out)
    out += doc['header'] + eol
    if doc.get('padlen', 0) > 0:
        out += b'%' + b'x' * max(doc['padlen'] - 1 - len(eol), 0) + eol
    all_objs = [o for s in doc['sections'] for o in s]
    top = max([o.num for o in all_objs
               if not (doc['xref'] == 'classic' and getattr(o, 'objstm', False))] + [0])
    xref_pos = []
    for si, section in enumerate(doc['sections']):
        offsets = {}   # num -> (type, a, b)
        members = {}
        for o in section:
            if o.stm is not None:
                members.setdefault(o.stm, []).append(o)
        kind = doc['xref']
        for o in section:
            if o.stm is not None and kind != 'classic':
                continue
            if getattr(o, 'objstm', False) and kind == 'classic':
                continue   # a classic table lists the members themselves
            if getattr(o, 'objstm', False):
                mem = members.get(o.num, [])
                head, parts, pos = [], [], 0
                for i, m in enumerate(mem):
                    text = body(m) + b'\n'
                    head.append(b'%d %d' % (m.num, pos))
                    parts.append(text)
                    pos += len(text)
                    offsets[m.num] = (2, o.num, i)
                header = b' '.join(head) + b'\n'
                n = doc['objstm_n'].get(o.num, len(mem))
                d = b'<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode >>' % (n, len(header))
                content = stream_bytes(d, header + b''.join(parts), True, eol)
            elif o.data is not None:
                data = b'\n'.join(x.encode('latin-1') for x in o.data)
                content = stream_bytes(body(o), data, o.flate, eol, o.cr, o.length)
            else:
                content = body(o)
            offsets[o.num] = (1, len(out) - base + doc['shift'].get(o.num, 0), o.gen)
            if getattr(o, 'raw', False):
                out += b'%d %d obj' % (o.num, o.gen) + eol + content + eol
            else:
                out += b'%d %d obj' % (o.num, o.gen) + eol + content + eol + b'endobj' + eol
        size = top + 1
        trailer = b' '.join(t.encode('latin-1') for t in doc['trailer'])
        if b'/Root' not in trailer:
            trailer = b'/Root 1 0 R ' + trailer
        prev = b''
        if xref_pos:
            prev = b' /Prev %d' % xref_pos[-1]
        elif doc['prevloop']:
            prev = b' /Prev 0000000000'
        if kind == 'classic' or kind == 'hybrid':
            classic = {k: v for k, v in offsets.items() if v[0] == 1}
            streamed = {k: v for k, v in offsets.items() if v[0] == 2}
            xstm = b''
            if kind == 'hybrid' and streamed:
                num = size
                size += 1
                pos = len(out) - base
                classic[num] = (1, pos, 0)
                out += xref_stream(num, streamed, size, b'', eol)
                xstm = b' /XRefStm %d' % pos
            here = len(out) - base
            xref_pos.append(here)
            out += b'xref' + eol
            nums = sorted(classic)
            if si == 0:
                nums = [0] + nums
            runs = []
            for n in nums:
                if runs and runs[-1][-1] + 1 == n:
                    runs[-1].append(n)
                else:
                    runs.append([n])
            end = b' \n' if eol == b'\n' else eol
            for run in runs:
                out += b'%d %d' % (run[0], len(run)) + eol
                for n in run:
                    if n == 0 and si == 0:
                        out += b'0000000000 65535 f' + end
                    else:
                        out += b'%010d %05d n' % (classic[n][1], classic[n][2]) + end
            out += b'trailer' + eol + b'<< /Size %d %s%s%s >>' % (size, trailer, prev, xstm) + eol
        else:
            num = size
            size += 1
            here = len(out) - base
            offsets[num] = (1, here, 0)
            xref_pos.append(here)
            out += xref_stream(num, offsets, size, trailer + prev, eol)
        out += b'startxref' + eol + b'%d' % here + eol + b'%%EOF'
        out += eol if si + 1 < len(doc['sections']) or doc['tail'] is None else doc['tail']
        top = max(top, size - 1)
    if doc['prevloop'] and len(xref_pos) > 1:
        # The oldest trailer's placeholder names the newest section.
        at = out.find(b'/Prev 0000000000')
        out[at:at + 16] = b'/Prev %010d' % xref_pos[-1]
    return bytes(out)


def xref_stream(num, entries, size, extra, eol):
    rows = [(0, 0, 65535)]
    nums = sorted(entries)
    index = []
    data = bytearray()
    for n in nums:
        if index and index[-1][0] + index[-1][1] == n:
            index[-1][1] += 1
        else:
            index.append([n, 1])
        t, a, b = entries[n]
        data += bytes([t]) + a.to_bytes(4, 'big') + b.to_bytes(2, 'big')
    idx = b' '.join(b'%d %d' % (f, c) for f, c in index)
    d = b'<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Filter /FlateDecode %s >>' % (size, idx, extra)
    return b'%d 0 obj' % num + eol + stream_bytes(d, bytes(data), True, eol) + eol + b'endobj' + eol


def main():
    doc = parse(sys.stdin.readlines())
    data = build(doc)
    if len(data) < doc['pad']:
        doc['padlen'] = doc['pad'] - len(data)
        data = build(doc)
    with open(sys.argv[1], 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
