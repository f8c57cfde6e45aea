# A manual-like page (alpha_page.ps) drawn with anti-aliased text and
# graphics, and without: each output is known by its hash, so that any
# change to a pixel of the glyph cache, the alpha copies or the filler shows.
# The gray pages are also read back: the anti-aliased text (the top 250
# rows) holds in-between grays where the one-bit text is black and white.
# The hashes are of the interpreter's own glyph rasteriser; the same page
# with the font server's oversampled rasters is compared with them below.
run() { # label, device, more switches
  "$QM" -q -dBATCH -dNOPAUSE -dDisableFAPI=true -sDEVICE=$2 -r150 -g840x560 $3 -sOutputFile=out "$CASES/alpha_page.ps"
  echo "$1: $(sha256sum <out | cut -c1-32)"
}
run "gray, alpha bits 4" pgmraw "-dTextAlphaBits=4 -dGraphicsAlphaBits=4"
cp out aa.pgm
run "rgb, alpha bits 4" ppmraw "-dTextAlphaBits=4 -dGraphicsAlphaBits=4"
run "gray, alpha bits 2" pgmraw "-dTextAlphaBits=2 -dGraphicsAlphaBits=2"
run "gray, text alpha bits 4 only" pgmraw "-dTextAlphaBits=4"
run "gray, one bit" pgmraw ""
cp out mono.pgm
# The page moved left over the page edge, so that glyphs are cut at every
# offset of their alpha bits.
echo "-52.3 0 translate" >left.ps
"$QM" -q -dBATCH -dNOPAUSE -dDisableFAPI=true -sDEVICE=pgmraw -r150 -g840x560 -dTextAlphaBits=4 \
  -dGraphicsAlphaBits=4 -sOutputFile=out left.ps "$CASES/alpha_page.ps"
echo "gray, alpha bits 4, cut by the left edge: $(sha256sum <out | cut -c1-32)"
levels() {
  PYTHONPATH="$CASES/../../tools" python3 - "$1" <<'PY'
import sys
from pgm import read_pgm
w, h, samples = read_pgm(sys.argv[1])
pix = samples[:w * 250]
mid = sum(1 for v in pix if 0 < v < 255)
print("%s grays between black and white" % ("some" if mid > 1000 else "no"))
PY
}
echo -n "alpha bits 4: "; levels aa.pgm
echo -n "one bit: "; levels mono.pgm
# The font server's glyphs: anti-aliased from oversampled rasters, and
# placed where the interpreter's own are (the mean difference to its
# anti-aliased page is well below that between its two pages).
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r150 -g840x560 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
  -sOutputFile=ft_aa.pgm "$CASES/alpha_page.ps"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r150 -g840x560 -sOutputFile=ft_mono.pgm "$CASES/alpha_page.ps"
echo -n "font server, alpha bits 4: "; levels ft_aa.pgm
echo -n "font server, one bit: "; levels ft_mono.pgm
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
from pgm import read_pgm
def diff(a, b):
    pa, pb = read_pgm(a)[2], read_pgm(b)[2]
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)
near, apart = diff("ft_aa.pgm", "aa.pgm"), diff("aa.pgm", "mono.pgm")
print("font server's anti-aliased page near the interpreter's:", near < apart * 0.7)
PY
