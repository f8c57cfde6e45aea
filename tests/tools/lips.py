"""A reader of LIPS IV job streams, for the tests.

read(data) splits a job into tokens, each a tuple:
  ('PJL', text)             text outside the language (PJL lines)
  ('ESC', text)             an escape sequence, ESC left out
  ('CSI', text)             a control sequence (8-bit CSI or ESC [), CSI left out
  ('DCS', text)             a device control string up to ST (or ESC \\)
  ('V', name, numbers)      a vector-mode command up to its RS, its LIPS
                            numbers decoded
  ('DATA', kind, raw, n)    a data block after }Q11 or }Q10 ('0' raw, ';'
                            PackBits, ':' run length), raw the decoded
                            bytes, n the bytes sent
  ('FONT', code, w, h, rows) a downloaded character after its CSI header
  ('CHR', code)             a character byte in text mode
  ('FF',)                   a form feed
Vector mode begins at a control sequence ending in '&}' and ends at '}p';
everything else is read as control text.
"""

RS, ESC, CSI, DCS, ST, FF = 0x1e, 0x1b, 0x9b, 0x90, 0x9c, 0x0c

# Vector-mode command names; the rest of a command is LIPS numbers.
NAMES = sorted(['F1', '}E', '}F', '}M', '}d,1', 'E10', 'E1,0', 'Pf', 'I0', 'I1', 'I00',
                'J', '}T', 'G', 'P(00', 'P(10', 'p10', 'p402', 'p404', 'p0', 'P)', '}I0',
                '}I1', 'P&00', 'PS00', 'PF00', 'PC10', '!0', '!13', '!11', '$', '(00',
                '}"', '*0', '%', '}p', '}H1', '}H0', '}P', '}Q11', '}Q10', '}Q1100', '}U',
                '#', '2', ''], key=len, reverse=True)


def number(v):
    """The LIPS number encoding of v."""
    a = abs(v) & 0x3fffff
    n = 1 if a <= 15 else 2 if a <= 1023 else 3 if a <= 65535 else 4
    out = [0x20 | (0x10 if v >= 0 else 0) | (a & 15)]
    high = a >> 4
    for _ in range(n - 1):
        out.insert(0, 0x40 | (high & 0x3f))
        high >>= 6
    return bytes(out)


def read_number(b, i):
    a = 0
    while 0x40 <= b[i] <= 0x7f:
        a = (a << 6) | (b[i] & 0x3f)
        i += 1
    last = b[i]
    if not 0x20 <= last <= 0x3f:
        raise ValueError('byte %02X at %d is not a LIPS number' % (last, i))
    a = (a << 4) | (last & 15)
    return (a if last & 0x10 else -a), i + 1


def unpackbits(b):
    out, i = bytearray(), 0
    while i < len(b):
        c = b[i] - 256 if b[i] > 127 else b[i]
        if c >= 0:
            out += b[i + 1:i + 2 + c]
            i += 2 + c
        else:
            out += bytes([b[i + 1]]) * (1 - c)
            i += 2
    return bytes(out)


def unrle(b):
    return b''.join(bytes([b[i + 1]]) * (b[i] + 1) for i in range(0, len(b), 2))


def read_csi(b, i):
    """A control sequence from i (after CSI): its text and the next index."""
    j = i
    while j < len(b) and not 0x40 <= b[j] <= 0x7e:
        j += 1
    return b[i:j + 1].decode('latin-1'), j + 1


def read(data):
    toks, i, vector = [], 0, False
    while i < len(data):
        c = data[i]
        if vector:
            end = data.index(RS, i)
            cmd = data[i:end]
            name = next(n for n in NAMES if cmd.startswith(n.encode()))
            nums, k = [], len(name)
            block = None
            if name in ('}Q11', '}Q10', '') and len(cmd) > k and cmd[k] in b'0;:':
                # A data block follows the command: its kind, then its size.
                block = chr(cmd[k])
                k += 1
            while k < len(cmd):
                v, k = read_number(cmd, k)
                nums.append(v)
            i = end + 1
            if block is not None:
                if name:
                    toks.append(('V', name, []))
                raw = data[i:i + nums[0]]
                i += nums[0]
                toks.append(('DATA', block, raw if block == '0' else
                             unpackbits(raw) if block == ';' else unrle(raw), len(raw)))
                continue
            toks.append(('V', name, nums))
            if name == '}p':
                vector = False
            continue
        if c == CSI or (c == ESC and data[i + 1:i + 2] == b'['):
            text, i = read_csi(data, i + (1 if c == CSI else 2))
            toks.append(('CSI', text))
            if text == '1.v':
                # The next byte is a character even when it is a control code.
                toks.append(('CHR', data[i]))
                i += 1
            elif text.endswith('&}'):
                vector = True
            elif text.endswith('.p') or text.endswith('.q'):
                n = int(text.split(';')[0])
                body = data[i:i + n]
                w, h = body[1] << 8 | body[2], body[5] << 8 | body[6]
                rows = body[9:]
                toks.append(('FONT', body[0], w, h, rows))
                i += n
        elif c == DCS:
            j = data.index(ST, i)
            toks.append(('DCS', data[i + 1:j].decode('latin-1')))
            i = j + 1
        elif c == ESC and data[i + 1:i + 2] == b'P':
            j = data.index(b'\x1b\\', i)
            toks.append(('DCS', data[i + 2:j].decode('latin-1')))
            i = j + 2
        elif c == ESC:
            if data[i + 1:i + 2] == b'%':
                j = i + 2
                while not 0x40 <= data[j] <= 0x7e:
                    j += 1
                toks.append(('ESC', data[i + 1:j + 1].decode('latin-1')))
                i = j + 1
            else:
                toks.append(('ESC', data[i + 1:i + 2].decode('latin-1')))
                i += 2
        elif c == FF:
            toks.append(('FF',))
            i += 1
        elif 0x20 <= c < 0x7f or c == 0x0a:
            j = i
            while j < len(data) and (0x20 <= data[j] < 0x7f or data[j] == 0x0a):
                j += 1
            if toks and toks[-1][0] in ('ESC', 'PJL') and (toks[-1][0] == 'PJL' or
                                                        toks[-1][1] == '%-12345X'):
                toks.append(('PJL', data[i:j].decode()))
                i = j
            else:
                toks.append(('CHR', c))
                i += 1
        else:
            toks.append(('CHR', c))
            i += 1
    return toks


def show(tok):
    """One token as a line of text."""
    kind = tok[0]
    if kind == 'V':
        return ' '.join([tok[1] or '(empty)'] + [str(n) for n in tok[2]])
    if kind == 'DATA':
        return 'data %s sent %d, %d bytes: %s' % (tok[1], tok[3], len(tok[2]), tok[2][:24].hex())
    if kind == 'FONT':
        return 'font char %d %dx%d rows %s' % (tok[1], tok[2], tok[3], tok[4][:16].hex())
    if kind == 'CHR':
        return 'char %d' % tok[1]
    if kind == 'FF':
        return 'FF'
    return '%s %s' % (kind, tok[1].replace('\n', '\\n'))


if __name__ == '__main__':
    # lips.py FILE: every token, a line each; with --body only what each page
    # draws (after its set-up, up to its end).
    import sys
    body = '--body' in sys.argv
    drawing = not body
    for t in read(open(sys.argv[1], 'rb').read()):
        if body and t == ('V', '}I1', []) and not drawing:
            drawing = True
            continue
        if body and t == ('V', '%', []):
            drawing = False
            print('-- page end')
            continue
        if drawing:
            print(show(t))
