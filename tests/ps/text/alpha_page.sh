# A manual-like page (alpha_page.ps) drawn with anti-aliased text and
# graphics, and without: each output is known by its hash, so that any
# change to a pixel of the glyph cache, the alpha copies or the filler shows.
# The gray pages are also read back: the anti-aliased text (the top 250
# rows) holds in-between grays where the one-bit text is black and white.
run() { # label, device, more switches
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$2 -r150 -g840x560 $3 -sOutputFile=out "$CASES/alpha_page.ps"
  echo "$1: $(sha256sum <out | cut -c1-32)"
}
run "gray, alpha bits 4" pgmraw "-dTextAlphaBits=4 -dGraphicsAlphaBits=4"
cp out aa.pgm
run "rgb, alpha bits 4" ppmraw "-dTextAlphaBits=4 -dGraphicsAlphaBits=4"
run "gray, alpha bits 2" pgmraw "-dTextAlphaBits=2 -dGraphicsAlphaBits=2"
run "gray, text alpha bits 4 only" pgmraw "-dTextAlphaBits=4"
run "gray, one bit" pgmraw ""
cp out mono.pgm
levels() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# P5, a comment, width height, maxval, then the samples.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos) + 1
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
w, h = int(fields[1]), int(fields[2])
pix = data[pos + 1:pos + 1 + w * 250]
mid = sum(1 for v in pix if 0 < v < 255)
print("%s grays between black and white" % ("some" if mid > 1000 else "no"))
PY
}
echo -n "alpha bits 4: "; levels aa.pgm
echo -n "one bit: "; levels mono.pgm
