# Equal images on the PDF writer are one XObject, found by their samples
# before they are compressed: the same samples drawn in other places, at
# other sizes and in other pieces are one object; an image mask in two
# colours too; short data (40 rows of 96, padded for DCT) twice is one object.
# Samples alike but encoded otherwise stay apart: after setdistillerparams
# changes the DCT quality, at another downsampling factor. A named image is
# its own object, and the next equal image takes it (the newest equal
# XObject); CMYK converted to RGB is merged too. The pages render as those
# written with DetectDuplicateImages false.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "$@" 2>&1; }
cat > dup.ps <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
/noise 96 96 mul 3 mul string def
0 1 noise length 1 sub { noise exch 256 r put } for
/smooth 96 96 mul 3 mul string def
0 1 smooth length 1 sub { dup 3 idiv 96 mod 2 mul smooth 3 1 roll put } for
% data x y size piece: the samples in pieces of that many bytes
/rgb { /piece exch def /size exch def gsave translate size size scale /d exch def /pos 0 def
  96 96 8 [96 0 0 -96 0 96]
  { d pos piece d length pos sub 2 copy gt { exch } if pop getinterval /pos pos piece add def }
  false 3 colorimage grestore } def
/m 200 200 mul 8 idiv string def 0 1 m length 1 sub { m exch 256 r put } for
/mask { gsave translate 100 100 scale 200 200 true [200 0 0 -200 0 200] m imagemask grestore } def
/short { gsave translate 50 50 scale 96 96 8 [96 0 0 -96 0 96]
  noise 0 96 40 mul 3 mul getinterval false 3 colorimage grestore } def
/cmyk { gsave translate 80 80 scale 48 48 8 [48 0 0 -48 0 48] { noise } false 4 colorimage grestore } def
(noise) = noise 10 10 100 288 rgb noise 200 10 100 500 rgb noise 10 200 50 7 rgb
(smooth) = smooth 200 200 100 288 rgb smooth 300 300 100 27648 rgb
(mask) = 400 10 mask 1 0 0 setrgbcolor 400 150 mask 0 setgray
(short) = 10 400 short 100 400 short
(cmyk) = 10 600 cmyk 100 600 cmyk
showpage
(noise before the change) = noise 10 10 100 288 rgb
<< /ColorImageDict << /QFactor 0.15 /Blend 1 /HSamples [1 1 1 1] /VSamples [1 1 1 1] >> >> setdistillerparams
(noise after) = noise 200 10 100 288 rgb noise 300 10 100 96 rgb
(named) = [ /_objdef {n} /NI pdfmark noise 10 200 100 288 rgb
(after the named) = noise 300 400 100 288 rgb
[ {Catalog} << /Named {n} >> /PUT pdfmark
showpage
<< /DownsampleColorImages true /ColorImageResolution 72 /ColorImageFilter /FlateEncode >> setdistillerparams
(quarter) = noise 10 10 20 288 rgb noise 10 200 20 99 rgb
(half) = noise 200 10 40 288 rgb
showpage
PS
# The job prints each group's name before its images: the lines below give,
# for each, the object numbers of the XObjects its images drew.
for dup in true false; do
  run -dDetectDuplicateImages=$dup -dConvertCMYKImagesToRGB=true -o dup-$dup.pdf \
      -c "<< /ColorImageFilter /DCTEncode /AutoFilterColorImages false >> setdistillerparams" \
      -f dup.ps > names-$dup.txt
  qpdf --check dup-$dup.pdf >/dev/null 2>&1; echo "DetectDuplicateImages $dup, qpdf --check: $?"
done
/usr/bin/python3 - <<'PY'
import subprocess, pikepdf
names = [l.strip() for l in open('names-true.txt') if l.strip()]
counts = [3, 2, 2, 2, 2, 1, 2, 1, 1, 2, 1]
def images(name):
    out = subprocess.run(['pdfimages', '-list', name], capture_output=True, text=True).stdout
    return [l.split() for l in out.splitlines()[2:]]
drawn = images('dup-true.pdf')
at = 0
for name, n in zip(names, counts):
    print('%-24s %s' % (name, ' '.join('%s(%s %sx%s)' % (d[10], d[8], d[3], d[4]) for d in drawn[at:at + n])))
    at += n
pdf = pikepdf.open('dup-true.pdf')
print("the Catalog's /Named is object", pdf.Root.Named.objgen[0])
print('image objects:', len(set(d[10] for d in drawn)), 'without merging:',
      len(set(d[10] for d in images('dup-false.pdf'))), 'images drawn:', len(drawn))
PY
pdftoppm -r 72 dup-true.pdf merged
pdftoppm -r 72 dup-false.pdf apart
for page in 1 2 3; do
  cmp -s merged-$page.ppm apart-$page.ppm && echo "page $page renders as without merging" || echo "page $page differs"
done
