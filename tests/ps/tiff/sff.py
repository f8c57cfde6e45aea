"""Prints the structure of an SFF file: the document header, each page
header and its number of line records, the end record, and the length and
head of the longest record, whose code it writes to line.bin."""
import sys
data = open(sys.argv[1], 'rb').read()
print('document', data[:20].hex(' '))
pos = 20
longest = None
while pos < len(data):
    if data[pos] == 254 and data[pos + 1] == 16:
        print('page', data[pos:pos + 18].hex(' '))
        pos += 18
        lines = 0
        continue
    if data[pos] == 254 and data[pos + 1] == 0 and pos + 2 == len(data):
        print('records', lines)
        print('end', data[pos:].hex(' '))
        break
    if data[pos] == 0:
        n = data[pos + 1] | data[pos + 2] << 8
        head = 3
    else:
        n = data[pos]
        head = 1
    if longest is None or n > longest[0]:
        longest = (n, data[pos:pos + head].hex(' '), data[pos + head:pos + head + n])
    lines += 1
    pos += head + n
    if pos < len(data) and data[pos] == 254 and data[pos + 1] == 16:
        print('records', lines)
print('longest record', longest[0], 'bytes, written as', longest[1])
open('line.bin', 'wb').write(longest[2])
