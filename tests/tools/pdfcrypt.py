#!/usr/bin/env python3
"""Encrypts a plain PDF file written by mkpdf.py (classic table, literal
strings without escapes, uncompressed objects) with the standard security
handler and RC4, for the cases other writers do not make.

    pdfcrypt.py IN.pdf OUT.pdf [OPTIONS]

Options: user=U owner=O R=2|3|4 length=BITS ("length=44" writes a bad
length as it stands) P=TEXT (the P entry as written, default -4) noid
(no ID in the trailer) strf=NAME stmf=NAME (crypt filters of revision 4,
CFM /V2 under the name StdCF).
"""
import hashlib
import re
import sys

PAD = bytes.fromhex('28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A')


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for c in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(c ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    opt = dict(a.split('=', 1) if '=' in a else (a, '1') for a in sys.argv[3:])
    rev = int(opt.get('R', '3'))
    bits = int(opt.get('length', '128' if rev >= 3 else '40'))
    n = min(max(bits // 8, 5), 16)
    user, owner = opt.get('user', '').encode('latin-1'), opt.get('owner', 'o').encode('latin-1')
    p_text = opt.get('P', '-4')
    p = int(p_text) & 0xffffffff
    file_id = b'' if 'noid' in opt else bytes(range(16))
    pad = lambda pw: (pw + PAD)[:32]
    # Owner entry.
    k = hashlib.md5(pad(owner)).digest()
    if rev >= 3:
        for _ in range(50):
            k = hashlib.md5(k[:n]).digest()
    k = k[:n]
    o = rc4(k, pad(user))
    if rev >= 3:
        for i in range(1, 20):
            o = rc4(bytes(b ^ i for b in k), o)
    # File key and user entry.
    k = hashlib.md5(pad(user) + o + p.to_bytes(4, 'little') + file_id).digest()
    if rev >= 3:
        for _ in range(50):
            k = hashlib.md5(k[:n]).digest()
    key = k[:n]
    if rev == 2:
        u = rc4(key, PAD)
    else:
        u = rc4(key, hashlib.md5(PAD + file_id).digest())
        for i in range(1, 20):
            u = rc4(bytes(b ^ i for b in key), u)
        u += bytes(16)
    strf, stmf = opt.get('strf'), opt.get('stmf')
    data = open(src, 'rb').read()
    body = data[:data.index(b'xref\n')]
    objs = re.findall(rb'(\d+) (\d+) obj\n(.*?)endobj\n', body, re.S)
    out = bytearray(body[:body.index(b'\n') + 1])
    offsets = {}
    for num, gen, text in objs:
        num, gen = int(num), int(gen)
        okey = hashlib.md5(key + num.to_bytes(3, 'little') + gen.to_bytes(2, 'little')).digest()[:min(n + 5, 16)]
        enc_str = rev < 4 or strf not in (None, 'Identity')
        enc_stm = rev < 4 or stmf not in (None, 'Identity')
        head, sep, rest = text.partition(b'stream\n')
        if enc_str:
            head = re.sub(rb'\(([^()\\]*)\)', lambda m: b'<' + rc4(okey, m.group(1)).hex().encode() + b'>', head)
        if sep:
            raw = rest[:rest.rindex(b'\nendstream')]
            if enc_stm:
                raw = rc4(okey, raw)
            head = re.sub(rb'/Length \d+', b'/Length %d' % len(raw), head)
            text = head + sep + raw + b'\nendstream\n'
        else:
            text = head
        offsets[num] = len(out)
        out += b'%d %d obj\n' % (num, gen) + text + b'endobj\n'
    enc_num = max(offsets) + 1
    crypt = b''
    if rev >= 4:
        crypt = b' /CF << /StdCF << /CFM /V2 /Length %d >> >>' % n
        crypt += b''.join(b' /%s /%s' % (k.encode(), v.encode()) for k, v in (('StrF', strf), ('StmF', stmf)) if v)
    offsets[enc_num] = len(out)
    out += (b'%d 0 obj\n<< /Filter /Standard /V %d /R %d /Length %d /O <%s> /U <%s> /P %s%s >>\nendobj\n'
            % (enc_num, 4 if rev >= 4 else (1 if rev == 2 else 2), rev, bits, o.hex().encode(), u.hex().encode(),
               p_text.encode(), crypt))
    xref = len(out)
    size = enc_num + 1
    out += b'xref\n0 %d\n0000000000 65535 f \n' % size
    for i in range(1, size):
        out += b'%010d 00000 n \n' % offsets[i] if i in offsets else b'0000000000 65535 f \n'
    trailer = data[data.index(b'trailer\n') + 8:data.index(b'startxref')]
    trailer = re.sub(rb'/Size \d+', b'/Size %d' % size, trailer).strip()[:-2].strip()
    trailer = re.sub(rb'/ID \[[^]]*\]', b'', trailer)
    trailer += b' /Encrypt %d 0 R' % enc_num
    if file_id:
        trailer += b' /ID [<%s> <%s>]' % (file_id.hex().encode(), file_id.hex().encode())
    out += b'trailer\n' + trailer + b' >>\nstartxref\n%d\n%%%%EOF\n' % xref
    open(dst, 'wb').write(out)


main()
