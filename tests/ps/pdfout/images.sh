# Sampled images on the PDF writer: inline below MaxInlineImageSize, else
# XObjects; one image drawn twice is one object; every depth, colour space
# and layout, masks, short data and refused images; the automatic filter
# choice between DCT and Flate, Indexed never DCT, downsampling by the
# image resolution. Pages drawn at one sample a pixel are compared with the
# direct rendering through pdftoppm, and every page through qm itself.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "$@" 2>&1; }
# Page, type, size, colour, depth, encoding and object of each image drawn;
# equal lines in a row are counted.
list() { pdfimages -list "$1" | awk 'NR > 2 { print $1, $3, $4 "x" $5, $6, $8, $9, ($11 == "[inline]" ? "inline" : "object " $11) }' | uniq -c; }
run -o out.pdf "$CASES/images.ps"
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
list out.pdf
/usr/bin/python3 - out.pdf <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
images = [o for o in pdf.objects if isinstance(o, pikepdf.Stream) and o.get('/Subtype') == '/Image']
print('image objects:', len(images))
x = pdf.pages[3].Resources.XObject
for k in x.keys():
    print('short image: Height', x[k].Height, 'Width', x[k].Width)
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm "$CASES/images.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm out.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
# pdftoppm blends the edges of images under 8 bits and converts CMYK its
# own way: page 3 is compared through qm only.
for page in 1 2 4 5; do
  echo "page $page pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-$page.ppm direct-$page.ppm)"
done
for page in 1 2 3 4 5; do
  echo "page $page qm: $(python3 "$CASES/pixcmp.py" same back-$page.ppm direct-$page.ppm)"
done

echo "--- the automatic filter choice"
cat > auto.ps <<'PS'
% 1024 x 1024 RGB noise, then flat blocks of colour
1 srand
/noise { 3072 string 0 1 3071 { 1 index exch rand -7 bitshift 255 and put } for } def
gsave 0 0 translate 1024 1024 scale 1024 1024 8 [1024 0 0 -1024 0 1024] /noise load false 3 colorimage grestore
showpage
/y 0 def
/blocks { /y y 1 add def 3072 string 0 1 1023 { /x exch def
  dup x 3 mul x 256 idiv 80 mul put dup x 3 mul 1 add y 256 idiv 60 mul put dup x 3 mul 2 add 200 put } for } def
gsave 0 0 translate 1024 1024 scale 1024 1024 8 [1024 0 0 -1024 0 1024] /blocks load false 3 colorimage grestore
showpage
PS
# The image dictionary of the default preset: QFactor 0.9, chroma halved.
ACS='<< /ColorACSImageDict << /QFactor 0.9 /Blend 1 /HSamples [2 1 1 2] /VSamples [2 1 1 2] >> >> setpagedevice'
run -dAutoFilterColorImages=true -g1024x1024 -o auto.pdf -c "$ACS" -f auto.ps
list auto.pdf
qpdf --check auto.pdf >/dev/null 2>&1; echo "qpdf --check: $?"

echo "--- Indexed is never DCT"
cat > indexed.ps <<'PS'
gsave 10 10 translate 100 100 scale [/Indexed /DeviceRGB 1 <FF000000FF00>] setcolorspace
<< /ImageType 1 /Width 100 /Height 100 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [100 0 0 -100 0 100]
   /DataSource { 100 string 0 1 99 { 1 index exch dup 2 mod put } for } >> image grestore
gsave 200 10 translate 100 100 scale
100 100 8 [100 0 0 -100 0 100] { 300 string 0 1 299 { 1 index exch dup 7 mul 255 and put } for } false 3 colorimage
grestore showpage
PS
run -o indexed.pdf -c "<< /AutoFilterColorImages false /ColorImageFilter /DCTEncode >> setpagedevice" -f indexed.ps
list indexed.pdf

echo "--- downsampling: 144 samples an inch, GrayImageResolution 72"
cat > down.ps <<'PS'
gsave 10 10 translate 144 144 scale
288 288 8 [288 0 0 -288 0 288] { 288 string 0 1 287 { 1 index exch dup 255 and put } for } image
grestore showpage
PS
run -dDownsampleGrayImages=true -dGrayImageResolution=72 -o down.pdf down.ps
list down.pdf
run -o nodown.pdf down.ps
list nodown.pdf
