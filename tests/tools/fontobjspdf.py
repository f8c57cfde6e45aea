#!/usr/bin/env python3
"""fontobjspdf.py OUT.pdf CONTENT OBJECT...: a one-page document of 100 x 100
points whose content stream is CONTENT and whose font F1 is object 5; the
OBJECTs are objects 5, 6, ... in turn: "file:PATH" is a stream of the file's
bytes, "data:TEXT" a stream of the text, anything else the object itself."""
import sys

from pdfobjs import pdf_bytes
out, content = sys.argv[1:3]
objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
        b'<< /Length %d >>\nstream\n%s\nendstream' % (len(content), content.encode())]
for arg in sys.argv[3:]:
    if arg.startswith('file:') or arg.startswith('data:'):
        data = open(arg[5:], 'rb').read() if arg.startswith('file:') else arg[5:].encode('latin-1')
        objs.append(b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream')
    else:
        objs.append(arg.encode('latin-1'))
open(out, 'wb').write(pdf_bytes({i + 1: o for i, o in enumerate(objs)}))
