# The page tree and the page device each page sets up.
. "$CASES/lib.sh"
# page FILE PAGEENTRIES [MORE OBJECTS]: a one-page document.
page() {
  mk "$1" <<DESC
pad 500
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R $2 >>
$3
DESC
}
SIZE="1 pdfgetpage pdfshowpage_setpage currentpagedevice /PageSize get == pdf_cached_PDF2PS_matrix =="

echo "== Count 0 over three leaves"
mk c0.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 0 /MediaBox [0 0 612 792] >>
obj 3
<< /Type /Page /Parent 2 0 R >>
obj 4
<< /Type /Page /Parent 2 0 R >>
obj 5
<< /Type /Page /Parent 2 0 R >>
DESC
probe c0.pdf "pdfprobe PageCount = 3 pdfgetpage 5 0 resolveR eq ="
echo "== the catalog points at a page"
mk d.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 3 0 R >>
obj 3
<< /Type /Page /MediaBox [0 0 300 400] >>
DESC
probe d.pdf "pdfprobe PageCount = $SIZE"
echo "== a node that is its own grandchild; a subtree reached twice"
mk loop.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [4 0 R] /Count 1 >>
obj 4
<< /Type /Pages /Kids [2 0 R] /Count 1 >>
DESC
probe loop.pdf "pdfprobe PageCount ="
mk dag.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 4 /MediaBox [0 0 10 20] >>
obj 4
<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>
obj 5
<< /Type /Page /Parent 4 0 R >>
obj 6
<< /Type /Page /Parent 4 0 R /Rotate 90 >>
DESC
probe dag.pdf "pdfprobe PageCount = 4 pdfgetpage /Rotate get = 3 pdfgetpage pdfpagenumber ="

echo "== Rotate 90 on a 612 x 792 box: a landscape page"
page r.pdf "/MediaBox [0 0 612 792] /Rotate 90"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=r.pgm r.pdf
pgmhead r.pgm
probe r.pdf "pdfprobe $SIZE"
echo "== Rotate -90 turns as 270, 180 keeps the size"
page m.pdf "/MediaBox [0 0 612 792] /Rotate -90"
probe m.pdf "pdfprobe $SIZE"
page h.pdf "/MediaBox [0 0 612 792] /Rotate 180"
probe h.pdf "pdfprobe $SIZE"
echo "== UserUnit 2, and the same with -dNoUserUnit"
page u.pdf "/MediaBox [0 0 612 792] /UserUnit 2"
probe u.pdf "pdfprobe $SIZE"
probe u.pdf "pdfprobe $SIZE" -dNoUserUnit
echo "== -dUseCropBox: a crop box larger than the media box is cut to it"
page cb.pdf "/MediaBox [0 0 612 792] /CropBox [-10 100 700 500]"
probe cb.pdf "pdfprobe $SIZE" -dUseCropBox
probe cb.pdf "pdfprobe $SIZE"
echo "== an empty MediaBox, and none at all"
page e.pdf "/MediaBox [0 0 0 0]"
probe e.pdf "pdfprobe $SIZE" -sPAPERSIZE=a4
page n.pdf ""
probe n.pdf "pdfprobe $SIZE" -sPAPERSIZE=a4
echo "== the MediaBox inherited from the root"
mk i.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 300] /Rotate 90 >>
obj 3
<< /Type /Page /Parent 2 0 R >>
DESC
probe i.pdf "pdfprobe $SIZE"
echo "== -dPDFFitPage: a 396 x 306 box on a 612 x 792 device"
page fit.pdf "/MediaBox [0 0 396 306]"
probe fit.pdf "pdfprobe $SIZE" -dPDFFitPage -sPAPERSIZE=letter
echo "== spot colours: Separation Gold, DeviceN over Cyan and Spot1, Indexed over Gold"
page sp.pdf "/MediaBox [0 0 612 792] /Resources << /ColorSpace << /CS1 7 0 R /CS2 [/DeviceN [/Cyan /Spot1] /DeviceCMYK 8 0 R] /CS3 [/Indexed 7 0 R 1 <0000>] >> >>" "obj 7
[/Separation /Gold /DeviceCMYK 8 0 R]
obj 8
<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 1 0] /N 1 >>"
probe sp.pdf "pdfprobe 1 pdfgetpage countspotcolors ="
echo "== a separation device is told the spot colours; it takes the page"
show -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=psdcmyk -sOutputFile=sp.psd -sPDFFILE=sp.pdf "$CASES/probe.ps" -c "pdfprobe 1 pdfgetpage pdfshowpage_setpage pop currentpagedevice /PageSize get =="
echo "== a lone Highlight annotation uses transparency, not with -dNOTRANSPARENCY"
page hl.pdf "/MediaBox [0 0 612 792] /Annots [7 0 R]" "obj 7
<< /Type /Annot /Subtype /Highlight /Rect [0 0 10 10] >>"
probe hl.pdf "pdfprobe 1 pdfgetpage pageusestransparency ="
probe hl.pdf "pdfprobe 1 pdfgetpage pageusestransparency =" -dNOTRANSPARENCY
page gs.pdf "/MediaBox [0 0 612 792] /Resources << /ExtGState << /G1 << /ca 0.5 >> >> >> /Group << /S /Transparency >>" ""
page grp.pdf "/MediaBox [0 0 612 792] /Group << /S /Transparency >>" ""
probe gs.pdf "pdfprobe 1 pdfgetpage pageusestransparency ="
probe grp.pdf "pdfprobe 1 pdfgetpage pageusestransparency ="
echo "== on a device that takes them, the page device gets both"
show -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -sOutputFile=/dev/null -sPDFFILE=hl.pdf "$CASES/probe.ps" -c "pdfprobe 1 pdfgetpage pdfshowpage_setpage pop currentpagedevice /PageUsesTransparency get ="
