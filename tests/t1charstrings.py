"""Type 1 charstrings for the test font generators: numbers in their short
forms, operators by name, and the charstring encryption."""

OPS = {"hstem": b"\x01", "vstem": b"\x03", "rlineto": b"\x05", "closepath": b"\x09",
       "callsubr": b"\x0a", "return": b"\x0b", "hsbw": b"\x0d", "endchar": b"\x0e",
       "rmoveto": b"\x15", "seac": b"\x0c\x06"}


def num(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([(v >> 8) + 247, v & 0xFF])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([(v >> 8) + 251, v & 0xFF])
    return bytes([255]) + v.to_bytes(4, "big", signed=True)


def cs(*items):
    """Numbers and operator names as an unencrypted charstring."""
    return b"".join(OPS[i] if isinstance(i, str) else num(i) for i in items)


def encrypt(plain, r=4330, lenIV=4):
    """The charstring encryption with lenIV zero bytes in front."""
    out = bytearray()
    for p in bytes(lenIV) + plain:
        c = p ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)
