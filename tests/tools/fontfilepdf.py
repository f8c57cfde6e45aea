#!/usr/bin/env python3
"""fontfilepdf.py OUT.pdf CONTENT FONTDICT FONTFILEKEY PATH|- [DATA]: a one-page
document of 100 x 100 points whose font F1 (object 5) has a descriptor
(object 6) with the font file (object 7) read from PATH, or DATA for "-"."""
import sys

from pdfobjs import pdf_bytes
out, content, font, ffkey, path = sys.argv[1:6]
data = open(path, 'rb').read() if path != '-' else sys.argv[6].encode('latin-1')
objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
        b'<< /Length %d >>\nstream\n%s\nendstream' % (len(content) + 0, content.encode()),
        font.encode(), b'<< /Type /FontDescriptor /FontName /X /Flags 32 /%s 7 0 R >>' % ffkey.encode(),
        b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream']
open(out, 'wb').write(pdf_bytes({i + 1: o for i, o in enumerate(objs)}))
