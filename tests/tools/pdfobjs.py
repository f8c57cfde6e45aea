"""pdf_bytes(objs): a PDF file of the numbered objects {n: bytes} (object 1 the
catalog), with its classic cross-reference table and trailer; numbers left
unused are free entries."""


def pdf_bytes(objs):
    out = bytearray(b'%PDF-1.4\n')
    offs = {}
    for n in sorted(objs):
        offs[n] = len(out)
        out += b'%d 0 obj\n' % n + objs[n] + b'\nendobj\n'
    xref = len(out)
    size = max(objs) + 1
    out += b'xref\n0 %d\n0000000000 65535 f \n' % size
    for n in range(1, size):
        out += (b'%010d 00000 n \n' % offs[n]) if n in offs else b'0000000000 65535 f \n'
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (size, xref)
    return bytes(out)
