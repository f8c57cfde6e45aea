"""Prints the device matrix's line for one device: what the run left in its
directory, read back by tools that are not ours.

Usage: digest.py DEVICE EXIT-STATUS DIR [-v]

The line is "DEVICE exit=N files=F bytes=B digest=D readers=R": F files of
B bytes in all; D the first 16 hex digits of a SHA-256 over each file's name and
the digest of its decoded form (files sorted by name); R the readers used, each
once. With -v one more line per file follows (name, size, reader, its own
digest), for finding which page or separation changed.

A file is read by what it holds, not by the device's name:
  PNM/PAM      pamtopam (netpbm; all the images of a file), unless a raster
               is not the size its header says (bitrgbtags writes four bytes
               a pixel under a P6 header): then its bytes
  PNG          pngtopam | pamtopam (keeps 16-bit samples; -alphapam for a
               file with alpha)
  BMP, PCX,    bmptopnm, pcxtoppm, sgitopnm, rasttopnm, each | pamtopam
  SGI, Sun
  JPEG, PSD    python3-pil, written out as PAM (CMYK as tuple type CMYK)
  TIFF         tiffinfo -d: per directory its width, length, bits, samples,
               photometric interpretation and the decoded strips; this drops
               the DateTime tag that every TIFF file carries
  PostScript   its bytes, with the %%CreationDate line masked
  EJL jobs     their bytes, with the job's DATE masked
  any other    its bytes
The PAM forms make equal pixels give equal digests across formats (ppmraw,
png16m, bmp16m and psdrgb agree when their pages do).
"""
import hashlib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from pgm import pnm_fields  # noqa: E402


def run(cmd, data):
    p = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if p.returncode != 0 or not p.stdout:
        raise ValueError(cmd[0])
    return p.stdout


def pipe(first, data):
    return run(['pamtopam'], run(first, data))


def raster_end(data, pos):
    """Where the raw PNM/PAM image starting at pos ends by its header."""
    kind = data[pos + 1:pos + 2]
    if kind == b'7':
        end = data.find(b'ENDHDR\n', pos)
        if end < 0:
            raise ValueError('PAM header')
        head = dict(l.split(None, 1) for l in data[pos:end].decode('ascii', 'replace').splitlines()[1:]
                    if ' ' in l)
        w, h, d, m = (int(head.get(k, 0)) for k in ('WIDTH', 'HEIGHT', 'DEPTH', 'MAXVAL'))
        return end + 7 + w * h * d * (2 if m > 255 else 1)
    fields, pos = pnm_fields(data, pos + 2, 2 if kind == b'4' else 3)
    fields = [int(f) for f in fields]
    pos += 1
    w, h = fields[0], fields[1]
    if kind == b'4':
        return pos + (w + 7) // 8 * h
    return pos + w * h * (1 if kind == b'5' else 3) * (2 if fields[2] > 255 else 1)


def pnm_is_whole(data):
    """Whether a PNM/PAM file is images, one after another, each exactly the
    size its header says (pksmraw writes four to a page)."""
    if data[1:2] in b'123':
        return True  # plain formats: text, read by pamtopam as they stand
    pos = 0
    try:
        while pos < len(data):
            if not re.match(rb'P[4-7]\s', data[pos:pos + 3]):
                return False
            pos = raster_end(data, pos)
    except ValueError:
        return False
    return pos == len(data)


def pil_pam(path):
    from PIL import Image
    im = Image.open(path)
    im.load()
    types = {'1': ('BLACKANDWHITE', 1), 'L': ('GRAYSCALE', 1), 'RGB': ('RGB', 3),
             'RGBA': ('RGB_ALPHA', 4), 'CMYK': ('CMYK', 4)}
    if im.mode not in types:
        im = im.convert('RGB')
    tuple_type, depth = types[im.mode]
    raster = im.tobytes() if im.mode != '1' else bytes(v // 255 for v in im.convert('L').tobytes())
    head = 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (
        im.width, im.height, depth, 1 if im.mode == '1' else 255, tuple_type)
    return head.encode() + raster


TIFF_KEEP = re.compile(r'(=== TIFF directory|  Image Width|  Bits/Sample|  Samples/Pixel|'
                       r'  Photometric Interpretation| [0-9a-f]{2}( |$))')


def tiff_form(path):
    out = run(['tiffinfo', '-d', path], b'').decode('latin-1')
    return ''.join(l + '\n' for l in out.splitlines() if TIFF_KEEP.match(l)).encode()


def decode(path):
    """The reader's name and the decoded form of one file."""
    data = open(path, 'rb').read()
    try:
        if re.match(rb'P[1-7]\s', data[:3]):
            if pnm_is_whole(data):
                return 'pamtopam', run(['pamtopam'], data)
        elif data.startswith(b'\x89PNG'):
            alpha = data[25:26] in (b'\x04', b'\x06') or b'tRNS' in data
            return 'pngtopam', pipe(['pngtopam'] + (['-alphapam'] if alpha else []), data)
        elif data.startswith(b'BM'):
            return 'bmptopnm', pipe(['bmptopnm'], data)
        elif data[:1] == b'\x0a' and data[1:2] in b'\x00\x02\x03\x04\x05' and len(data) > 128:
            return 'pcxtoppm', pipe(['pcxtoppm'], data)
        elif data.startswith(b'\x01\xda'):
            return 'sgitopnm', pipe(['sgitopnm'], data)
        elif data.startswith(b'\x59\xa6\x6a\x95'):
            return 'rasttopnm', pipe(['rasttopnm'], data)
        elif data.startswith(b'\xff\xd8') or data.startswith(b'8BPS'):
            return 'pil', pil_pam(path)
        elif data[:4] in (b'II*\x00', b'MM\x00*'):
            return 'tiffinfo', tiff_form(path)
        elif data.startswith(b'%PDF-'):
            return 'pdftoppm', run(['pdftoppm', '-r', '72', '-aa', 'no', '-aaVector', 'no', path], b'')
        elif data.startswith(b'%!PS'):
            return 'bytes-date', re.sub(rb'(?m)^%%CreationDate:.*$', b'%%CreationDate: (masked)', data)
        elif data.startswith(b'\x1b\x01@EJL'):
            return 'bytes-date', re.sub(rb'DATE="[^"]*"', b'DATE="(masked)"', data)
    except Exception:  # a file its reader refuses counts by its bytes (the line says so)
        pass
    return 'bytes', data


def counted_size(path):
    """The file's size; a PDF file's with its /ID entry (digests of the run)
    counted as 70 bytes, so that its size does not change from run to run."""
    data = open(path, 'rb').read()
    if data.startswith(b'%PDF-'):
        m = re.search(rb'/ID \[.*?\]\n', data[-400:], re.S)
        if m:
            return len(data) - len(m.group(0)) + 70
    return len(data)


def main():
    dev, rc, d = sys.argv[1], sys.argv[2], sys.argv[3]
    verbose = '-v' in sys.argv[4:]
    total = hashlib.sha256()
    readers, size, files, detail = [], 0, 0, []
    for name in sorted(os.listdir(d)):
        path = os.path.join(d, name)
        if not os.path.isfile(path):
            continue
        reader, form = decode(path)
        one = hashlib.sha256(form).hexdigest()[:16]
        total.update(('%s %s\n' % (name, one)).encode())
        files += 1
        size += counted_size(path)
        if reader not in readers:
            readers.append(reader)
        detail.append('  %s %d %s %s' % (name, counted_size(path), reader, one))
    print('%s exit=%s files=%d bytes=%d digest=%s readers=%s' % (
        dev, rc, files, size, total.hexdigest()[:16], ','.join(readers) or '-'))
    if verbose:
        print('\n'.join(detail))


main()
