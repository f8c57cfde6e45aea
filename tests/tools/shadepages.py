#!/usr/bin/env python3
"""Writes a PDF document of shading pages: sh and shading patterns of the
types 1 to 7, with BBox, Extend, Background, sampled, exponential and
stitching functions and arrays of functions, meshes as hexadecimal streams.

    shadepages.py OUT.pdf [SCALE]
"""
import sys

from pdfobjs import pdf_bytes

RGB_RB = b'<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>'
STITCH = (b'<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ['
          b'<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 1 0] /N 1 >>'
          b'<< /FunctionType 2 /Domain [0 1] /C0 [0 1 1] /C1 [1 0 1] /N 2 >> ] >>')
ARRAY = (b'[ << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>'
         b' << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>'
         b' << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> ]')


def hexstream(d, data):
    h = data.hex().encode() + b'>'
    return d[:-2] + b' /Filter /ASCIIHexDecode /Length %d >>\nstream\n' % len(h) + h + b'\nendstream'


def b16(v, lo, hi):
    return int(round((v - lo) / (hi - lo) * 65535)).to_bytes(2, 'big')


def mesh_pts(pts, comps):
    return b''.join(b16(x, 0, 100) + b16(y, 0, 100) for x, y in pts) + bytes(int(c * 255) for c in comps)


def pages():
    """(content, shading resources, pattern resources, extra objects)."""
    extra = {}
    out = []
    # Axial with a stitching function, extended at the start only; radial
    # extended both ways; a BBox clips the second.
    out.append((b'q 0 0 100 50 re W n /Ax sh Q q 0 50 100 50 re W n /Ra sh Q',
                b'/Ax << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 80 0] /Extend [true false]'
                b' /Function ' + STITCH + b' >>'
                b' /Ra << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 75 5 50 75 20]'
                b' /Extend [true true] /BBox [10 55 90 95] /Function ' + RGB_RB + b' >>', b''))
    # Function shading over a sampled function; axial with an array of functions.
    samp = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
    extra[13] = hexstream(b'<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2]'
                          b' /BitsPerSample 8 >>', samp)
    out.append((b'q 0 0 100 50 re W n /Fn sh Q q 0 50 100 50 re W n /Ar sh Q',
                b'/Fn << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1]'
                b' /Matrix [80 0 0 40 10 5] /Function 13 0 R >>'
                b' /Ar << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function ' + ARRAY + b' >>',
                b''))
    # Free-form and lattice meshes.
    ff = b''.join(bytes([0]) + mesh_pts([p], c) for p, c in [
        ((5, 5), (1, 0, 0)), ((95, 5), (0, 1, 0)), ((50, 45), (0, 0, 1))])
    ff += bytes([1]) + mesh_pts([(5, 45)], (1, 1, 0))
    extra[14] = hexstream(b'<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16'
                          b' /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >>', ff)
    lat = b''.join(mesh_pts([(x, y)], c) for (x, y), c in [
        ((5, 55), (1, 0, 0)), ((50, 55), (0, 1, 0)), ((95, 55), (0, 0, 1)),
        ((5, 95), (0, 0, 1)), ((50, 95), (1, 1, 0)), ((95, 95), (1, 0, 0))])
    extra[15] = hexstream(b'<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16'
                          b' /BitsPerComponent 8 /VerticesPerRow 3 /Decode [0 100 0 100 0 1 0 1 0 1] >>', lat)
    out.append((b'/Ff sh /La sh', b'/Ff 14 0 R /La 15 0 R', b''))
    # Coons and tensor patches.
    coons = [(10, 10), (10, 25), (10, 35), (10, 45), (25, 48), (40, 40), (55, 45), (55, 30),
             (58, 20), (55, 10), (40, 5), (25, 12)]
    c6 = bytes([0]) + mesh_pts(coons, (1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0))
    extra[16] = hexstream(b'<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16'
                          b' /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >>', c6)
    tens = [(x + 35, y + 45) for x, y in coons] + [(55, 65), (55, 80), (75, 80), (75, 65)]
    c7 = bytes([0]) + mesh_pts(tens, (0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0))
    extra[17] = hexstream(b'<< /ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16'
                          b' /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >>', c7)
    out.append((b'/Co sh /Te sh', b'/Co 16 0 R /Te 17 0 R', b''))
    # Shading patterns: an axial one with a BBox and a Background, a gray
    # radial one, and one free-form mesh used by two fills.
    out.append((b'/Pattern cs /P1 scn 0 0 100 40 re f /P2 scn 0 40 50 60 re f'
                b' /P3 scn 50 40 25 30 re f 75 40 25 30 re f',
                b'',
                b'/P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB'
                b' /Coords [0 0 100 0] /BBox [10 5 90 35] /Background [0 1 0] /Function ' + RGB_RB + b' >> >>'
                b' /P2 << /PatternType 2 /Matrix [1 0 0 1 25 70] /Shading << /ShadingType 3'
                b' /ColorSpace /DeviceGray /Coords [0 0 0 0 0 25] /Extend [false true]'
                b' /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>'
                b' /P3 << /PatternType 2 /Matrix [0.5 0 0 0.6 50 40] /Shading 14 0 R >>'))
    return out, extra


def write(path, scale=1):
    """scale > 1: pages that many times larger, the content scaled with them
    (pattern spaces stay those of the page)."""
    out, objs = pages()
    kids = []
    n = 3
    for content, shadings, patterns in out:
        kids.append(n)
        if scale != 1:
            content = b'%g 0 0 %g 0 0 cm ' % (scale, scale) + content
        res = b'<< /Shading << ' + shadings + b' >> /Pattern << ' + patterns + b' >> >>'
        objs[n] = (b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Contents %d 0 R'
                   b' /Resources ' % (100 * scale, 100 * scale, n + 1) + res + b' >>')
        objs[n + 1] = b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'
        n += 2
    objs[1] = b'<< /Type /Catalog /Pages 2 0 R >>'
    objs[2] = b'<< /Type /Pages /Kids [%s] /Count %d >>' % (
        b' '.join(b'%d 0 R' % k for k in kids), len(kids))
    open(path, 'wb').write(pdf_bytes(objs))


if __name__ == '__main__':
    write(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 1)
