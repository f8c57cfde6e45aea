#!/usr/bin/env python3
# Turns the disassembly of a Type 1 font (t1disasm output) into a replay file
# of hinter calls for t1_hinter_bench: one glyph per block, subroutines
# expanded, values in 24.8 units. Composite (seac) glyphs are left out.
#   t1disasm FONT.pfb | bench/t1_replay_make.py > bench/data/NAME.t1replay
import re
import sys


def tokens(body):
    return body.split()


def main():
    text = sys.stdin.read()
    subrs = {}
    for m in re.finditer(r'dup (\d+) \{(.*?)\} NP', text, re.S):
        subrs[int(m.group(1))] = tokens(m.group(2))
    cs = text[text.index('/CharStrings'):]
    out = []
    # The Private dictionary's hinting values: "k KEY v...".
    for key in ('BlueValues', 'OtherBlues', 'FamilyBlues', 'FamilyOtherBlues', 'StdHW', 'StdVW',
                'StemSnapH', 'StemSnapV', 'BlueScale', 'BlueFuzz'):
        m = re.search(r'/' + key + r'\s*(\[[^\]]*\]|\{[^}]*\}|\S+)', text)
        if m:
            vals = m.group(1).strip('[]{}').split()
            out.append('k ' + key + ' ' + ' '.join(vals))
    for m in re.finditer(r'/(\S+) \{(.*?)\} ND', cs, re.S):
        name, body = m.group(1), tokens(m.group(2))
        calls = run(body, subrs)
        if calls is None:
            continue
        out.append('g ' + name)
        out.extend(calls)
        out.append('e')
    sys.stdout.write('\n'.join(out) + '\n')


def fx(v):
    return str(int(round(v * 256)))


def run(body, subrs):
    st, calls, ps = [], [], []
    state = {'flex': False}

    def emit(*a):
        calls.append(' '.join(str(x) for x in a))

    def exe(toks):
        for t in toks:
            if re.fullmatch(r'-?\d+', t):
                st.append(int(t))
                continue
            if t == 'callsubr':
                exe(subrs[st.pop()])
            elif t == 'return':
                return
            elif t == 'hsbw':
                sbx, wx = st[-2], st[-1]
                emit('sbw', fx(sbx), 0, fx(wx), 0)
                st.clear()
            elif t == 'sbw':
                emit('sbw', *[fx(v) for v in st[-4:]])
                st.clear()
            elif t == 'seac':
                raise StopIteration
            elif t in ('hstem', 'vstem'):
                emit(t[0], fx(st[-2]), fx(st[-1]))
                st.clear()
            elif t in ('hstem3', 'vstem3'):
                emit(t[0] + '3', *[fx(v) for v in st[-6:]])
                st.clear()
            elif t == 'rmoveto':
                emit('m', fx(st[-2]), fx(st[-1]))
                st.clear()
            elif t == 'hmoveto':
                emit('m', fx(st[-1]), 0)
                st.clear()
            elif t == 'vmoveto':
                emit('m', 0, fx(st[-1]))
                st.clear()
            elif t == 'rlineto':
                emit('l', fx(st[-2]), fx(st[-1]))
                st.clear()
            elif t == 'hlineto':
                emit('l', fx(st[-1]), 0)
                st.clear()
            elif t == 'vlineto':
                emit('l', 0, fx(st[-1]))
                st.clear()
            elif t == 'rrcurveto':
                emit('c', *[fx(v) for v in st[-6:]])
                st.clear()
            elif t == 'vhcurveto':
                a, b, c, d = st[-4:]
                emit('c', 0, fx(a), fx(b), fx(c), fx(d), 0)
                st.clear()
            elif t == 'hvcurveto':
                a, b, c, d = st[-4:]
                emit('c', fx(a), 0, fx(b), fx(c), 0, fx(d))
                st.clear()
            elif t == 'closepath':
                emit('z')
                st.clear()
            elif t == 'dotsection':
                emit('dot')
                st.clear()
            elif t == 'div':
                b = st.pop()
                a = st.pop()
                st.append(a / b)
            elif t == 'callothersubr':
                n = st.pop()
                k = st.pop()
                args = [st.pop() for _ in range(k)][::-1]
                if n == 1:
                    emit('fb')
                elif n == 2:
                    emit('fp')
                elif n == 0:
                    emit('fe', fx(args[0]))
                    ps[:] = [args[2], args[1]]
                elif n == 3:
                    emit('x')
                    ps[:] = [args[0]]
                else:
                    ps[:] = args[::-1]
            elif t == 'pop':
                st.append(ps.pop() if ps else 0)
            elif t == 'setcurrentpoint':
                emit('sc', fx(st[-2]), fx(st[-1]))
                st.clear()
            elif t == 'endchar':
                raise StopIteration
            else:
                raise ValueError(t)

    try:
        exe(body)
    except StopIteration:
        pass
    except (ValueError, IndexError, KeyError):
        return None
    if calls and calls[-1] == 'seac':
        return None
    if any(t == 'seac' for t in body):
        return None
    return calls


if __name__ == '__main__':
    main()
