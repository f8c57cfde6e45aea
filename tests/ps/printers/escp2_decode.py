"""Reads ESC/P2 raster output back into ink rows.

decode(data, width, height) -> {ink: [bytearray per line]} with the inks
named by their ESC r numbers (0 black, 1 magenta, 2 cyan, 4 yellow). It
follows the commands the zuruvar device writes: the init commands, ESC +
line feeds, absolute ESC ( V moves, ESC r colours, ESC . 0 and 1 raster
passes (plain or run-length rows, rows a nozzle pitch apart) and the ESC . 3
delta-row mode with its transfer, skip, move and seed commands.
"""


def unrle(data, pos, nbytes):
    out = bytearray()
    while len(out) < nbytes:
        c = data[pos]
        pos += 1
        if c < 128:
            out += data[pos:pos + c + 1]
            pos += c + 1
        else:
            out += bytes([data[pos]]) * (257 - c)
            pos += 1
    if len(out) != nbytes:
        raise ValueError("run-length row of %d bytes, wanted %d" % (len(out), nbytes))
    return out, pos


def decode(data, width, height):
    row_bytes = (width + 7) // 8
    inks = {k: [bytearray(row_bytes) for _ in range(height)] for k in (0, 1, 2, 4)}
    unit = 10          # 1/3600 inch per row
    feed = 0           # rows per line feed
    y = 0
    colour = 0
    x = 0              # head position in dots, for ESC \\ and ESC $ moves
    pos = 0
    n = len(data)

    def put(k, line, row, x0=0, step=1):
        if not 0 <= line < height:
            if any(row):
                raise ValueError("ink outside the page at line %d" % line)
            return
        target = inks[k][line]
        if x0 == 0 and step == 1:
            for i, b in enumerate(row[:row_bytes]):
                target[i] |= b
            return
        for i in range(len(row) * 8):
            if row[i // 8] >> (7 - i % 8) & 1:
                px = x0 + i * step
                if px >= width:
                    raise ValueError("ink outside the page at column %d" % px)
                target[px // 8] |= 0x80 >> (px % 8)

    while pos < n:
        b = data[pos]
        if b == 0x0d:
            x = 0
            pos += 1
        elif b == 0x0a:
            y += feed
            pos += 1
        elif b == 0x0c:
            pos += 1
        elif b != 0x1b:
            raise ValueError("unexpected byte %02x at %d" % (b, pos))
        else:
            cmd = data[pos + 1]
            if cmd == 0x40:                       # ESC @
                pos += 2
            elif cmd == 0x28:                     # ESC ( X nL nH data
                sub = data[pos + 2]
                ln = data[pos + 3] | data[pos + 4] << 8
                args = data[pos + 5:pos + 5 + ln]
                if sub == ord("U"):
                    unit = args[0]
                elif sub == ord("V"):
                    y = args[0] | args[1] << 8
                elif sub == ord("v"):             # relative move
                    y += args[0] | args[1] << 8
                pos += 5 + ln
            elif cmd in (0x5c, 0x24):             # ESC \\ or ESC $ nL nH: x move
                v = data[pos + 2] | data[pos + 3] << 8
                x = x + (v - 65536 if v >= 32768 else v) if cmd == 0x5c else v
                pos += 4
            elif cmd == 0x55:                     # ESC U n
                pos += 3
            elif cmd == 0x2b:                     # ESC + n: n/360 inch
                feed = data[pos + 2] * 10 // unit
                pos += 3
            elif cmd == 0x72:                     # ESC r n
                colour = data[pos + 2]
                pos += 3
            elif cmd == 0x2e:                     # ESC . c v h m nL nH
                c, v, h_unit, m = data[pos + 2:pos + 6]
                dots = data[pos + 6] | data[pos + 7] << 8
                pos += 8
                if c == 3:
                    pos = delta_rows(data, pos, inks, put, y, row_bytes)
                    return inks
                w = (dots + 7) // 8
                spacing = v // unit
                for r in range(m):
                    if c == 0:
                        row = data[pos:pos + w]
                        pos += w
                    else:
                        row, pos = unrle(data, pos, w)
                    put(colour, y + r * spacing, row, x, max(h_unit // unit, 1))
            else:
                raise ValueError("unknown ESC %02x at %d" % (cmd, pos))
    return inks


def count(data, pos, first, small):
    b = data[pos]
    if b < first + small:
        return b - first, pos + 1
    if b == first + 0x11:
        return data[pos + 1], pos + 2
    return data[pos + 1] | data[pos + 2] << 8, pos + 3


def delta_rows(data, pos, inks, put, y, row_bytes):
    """The delta-row mode up to E3: seeds per colour, printed at each move."""
    if data[pos] != 0xe4:
        raise ValueError("delta-row mode without E4")
    pos += 1
    seeds = {k: bytearray(row_bytes + 8) for k in (0, 1, 2, 4)}
    colour = 0
    at = 0

    def print_line():
        for k, s in seeds.items():
            put(k, y, s)

    while True:
        b = data[pos]
        if b == 0xe3:
            print_line()
            return pos + 1
        if 0x80 <= b <= 0x84:
            colour = b & 0x0f
            at = 0
            pos += 1
        elif b == 0xe1:
            seeds[colour][:] = bytes(len(seeds[colour]))
            pos += 1
        elif 0x20 <= b <= 0x32:
            nbytes, pos = count(data, pos, 0x20, 16)
            end = pos + nbytes
            chunk = bytearray()
            while pos < end:
                part, pos = unrle(data, pos, run_length(data, pos))
                chunk += part
            seeds[colour][at:at + len(chunk)] = chunk
            at += len(chunk)
        elif 0x40 <= b <= 0x52:
            skip, pos = count(data, pos, 0x40, 8)
            at += skip
        elif 0x60 <= b <= 0x72:
            down, pos = count(data, pos, 0x60, 16)
            print_line()
            y += down
        else:
            raise ValueError("unknown delta-row byte %02x at %d" % (b, pos))


def run_length(data, pos):
    """Decoded length of the one run-length record at pos."""
    c = data[pos]
    return c + 1 if c < 128 else 257 - c
