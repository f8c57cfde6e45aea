import re, sys
d = open(sys.argv[1], 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
print(sys.argv[1], ' '.join('%s=%s' % (a, 'B' if px(*map(int, a.split(','))) else 'W') for a in sys.argv[2:]))
