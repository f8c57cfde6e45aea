# Reads binary PNM files for the end-to-end scripts.


def pnm_fields(data, pos, count):
    """The count whitespace-separated header fields (bytes) of a PNM file
    from pos on, comments skipped, and the position after the last one."""
    fields = []
    while len(fields) < count:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] not in (b'\n', b''):
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return fields, pos


# A binary PGM (P5, 8-bit): its width, height and samples, rows from the top.
def read_pgm(path):
    data = open(path, 'rb').read()
    fields, pos = pnm_fields(data, 0, 4)
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h]
