# Content streams that load an embedded font for the first time half-way:
# the font program is read from the same file while the stream is being
# read, and every reader of content must go on from where it was, at every
# place of its buffer (tests/tools/fontloadpdf.py makes the files: the
# page's contents, forms, patterns, Type 3 glyph procedures, annotation
# appearances, soft-mask groups and a form drawn from a pattern; Type 1,
# TrueType and CIDFontType 2 fonts; streams stored, Flate-compressed, and in
# a file with object streams). Each page is compared with pdftoppm at 72 dpi
# (both without anti-aliasing) by the page cases' rule, and a page that
# lost a line fails (tests/tools/pagecmp.py). qm prints nothing but, for
# broken font files, the warning of the font that replaces the file's.
# Last, letter pages of many lines of text that select an embedded font at
# the middle line, as written and rewritten by qpdf.
. "$CASES/../pdf/lib.sh"
tools=$CASES/../../tools
py=/usr/bin/python3
: > pairs.txt
# render NAME: qm's messages on NAME.pdf, and its pages and pdftoppm's
# listed for the comparison.
render() {
  local n=$1
  "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=q-$n-%d.ppm $n.pdf 2>&1 | sed "s/^/$n: /"
  pdftoppm -aa no -aaVector no -r 72 $n.pdf p-$n 2>/dev/null
  local i=1 p
  for p in p-$n-*.ppm; do
    echo "q-$n-$i.ppm $p $n page $i" >> pairs.txt; i=$((i + 1))
  done
}
for font in t1 tt cid; do
  $py "$tools/fontloadpdf.py" $font-stored.pdf $font none
  $py "$tools/fontloadpdf.py" $font-flate.pdf $font flate
  qpdf --object-streams=generate --compress-streams=n --decode-level=none $font-stored.pdf $font-objstm.pdf
  for pack in stored flate objstm; do render $font-$pack; done
  # pdftoppm places a tiling pattern's cell a pixel or two off where it
  # places the same drawing as a form, so the pattern pages (8 and 12)
  # are compared with its rendering of a twin file that draws the cells
  # as forms.
  $py "$tools/fontloadpdf.py" $font-twin.pdf $font flate twin
  pdftoppm -aa no -aaVector no -r 72 $font-twin.pdf p-$font-twin
  sed -i -E "s/ p-$font-(stored|flate|objstm)-(08|12)\.ppm / p-$font-twin-\2.ppm /" pairs.txt
done
echo "== broken font files: the replacement font, and the streams read on"
for font in t1 tt; do
  for bad in short length1 notfont garbled; do
    $py "$tools/fontloadpdf.py" $font-$bad.pdf $font flate $bad
    render $font-$bad
  done
done
echo "== letter pages of 300 and 600 lines of text, an embedded font first at the middle line"
echo "   (Type 1 and TrueType; as written, rewritten by qpdf --qdf, with object streams)"
peer_fonts
$py "$tools/fontlinespdf.py" lines-t1.pdf 300 t1
$py "$tools/fontlinespdf.py" lines-tt.pdf 600 tt
for k in t1 tt; do
  qpdf --qdf --object-streams=disable lines-$k.pdf lines-$k-qdf.pdf
  qpdf --object-streams=generate lines-$k.pdf lines-$k-objstm.pdf
  for f in lines-$k lines-$k-qdf lines-$k-objstm; do render $f; done
done
$py "$tools/pagecmp.py" --pairs pairs.txt | sed '/: pass$/d'
echo "$(wc -l < pairs.txt) pages compared"
