# pdfmarks in the PDF writer, read back with pikepdf: outlines with their
# counts and destinations, links and their actions, named objects and
# forward references, article threads, destinations, page labels, the
# document information and viewer settings, forms painted by SP, and the
# errors of malformed marks (the file stays valid).
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
cat > marks.ps <<'PS'
[ /Title (Intro) /Page 2 /View [/XYZ 0 792 null] /OUT pdfmark
[ /Title (Closed) /Count -3 /OUT pdfmark
[ /Title (c1) /OUT pdfmark [ /Title (c2) /OUT pdfmark [ /Title (c3) /OUT pdfmark
[ /Title (Open) /Count 2 /Page 3 /OUT pdfmark
[ /Title (o1) /OUT pdfmark [ /Title (o2) /OUT pdfmark
[ /Rect [0 0 100 50] /Action /Launch /File (x.pdf) /LNK pdfmark
[ /Rect [0 0 100 50] /Dest (chap1) /LNK pdfmark
[ /Rect [0 0 10 10] /Action << /Subtype /URI /URI (u) >> /LNK pdfmark
[ /Rect [0 0 10 10] /Contents (a\nb\\nc) /Border [0 0 2 [3 2]] /ANN pdfmark
[ /_objdef {a} /type /dict /OBJ pdfmark
[ {a} << /K [ {a} {b} ] /Name (named) >> /PUT pdfmark
[ /Rect [0 0 10 10] /MyData {a} /_objdef {lnk} /ANN pdfmark
[ /_objdef {arr} /type /array /OBJ pdfmark
[ /_objdef {arr} /type /array /OBJ pdfmark
[ {arr} 1 (one) /PUT pdfmark [ {arr} (two) /APPEND pdfmark
[ {Catalog} << /MyEntry {arr} >> /PUT pdfmark
[ /Title (Art) /Rect [0 0 100 100] /ARTICLE pdfmark
[ /Label (L1) /PAGELABEL pdfmark
[ /Dest /d1 /Page 3 /DEST pdfmark
[ /Dest /d2 /Page 3 /Color [1 0 0] /DEST pdfmark
[ /Producer (Something + Distiller 5.0) /Title (T) /DOCINFO pdfmark
[ /PageMode /UseOutlines /DOCVIEW pdfmark
[ /Foo /Bar /NOSUCH pdfmark
[ /_objdef {f} /BBox [0 0 20 20] /BP pdfmark 0 0 20 20 rectfill [ /EP pdfmark
100 100 translate [ {f} /SP pdfmark
showpage
[ /Title (Art) /Rect [0 0 50 50] /ARTICLE pdfmark
showpage showpage
[ /Label (L2) /PAGELABEL pdfmark
1 1 7 { pop showpage } for
PS
run -o marks.pdf marks.ps
qpdf --check marks.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
# {a} is a defined object, {b} only referred to: a number of its own.
grep -a -o '/K \[[^]]*\]' marks.pdf
/usr/bin/python3 - <<'PY'
import pikepdf
pdf = pikepdf.open('marks.pdf')
root = pdf.Root
pages = [p.obj for p in pdf.pages]
num = {p.objgen: i + 1 for i, p in enumerate(pages)}
def dest(d):
    return [('page %d' % num[x.objgen]) if isinstance(x, pikepdf.Dictionary) else str(x) for x in d]
ol = root.Outlines
print('outlines count', int(ol.Count))
item = ol.First
while item is not None:
    kids = []
    k = item.get('/First')
    while k is not None:
        kids.append(str(k.Title))
        k = k.get('/Next')
    print(' ', str(item.Title), 'count', int(item.get('/Count', 0)), dest(item.Dest), kids)
    item = item.get('/Next')
for a in pages[0].Annots:
    keys = sorted(k for k in a.keys() if k not in ('/Type', '/Rect'))
    print('annot', keys, end=' ')
    if '/A' in a:
        print(dict((k, str(v)) for k, v in a.A.items()), end=' ')
    if '/Dest' in a:
        print('Dest', str(a.Dest), end=' ')
    if '/Contents' in a:
        print('Contents', repr(bytes(a.Contents)), end=' ')
    if '/Border' in a:
        print('Border', [float(x) if not isinstance(x, pikepdf.Array) else list(map(float, x)) for x in a.Border], end=' ')
    print('Rect', [float(x) for x in a.Rect])
named = pages[0].Annots[4].MyData
print('named K', [None if x is None else x.objgen == named.objgen for x in named.K], str(named.Name))
print('MyEntry', [str(x) for x in root.MyEntry])
t = root.Threads[0]
b1 = t.F; b2 = b1.N
print('thread', str(t.I.Title), 'beads', b1.N.objgen == b2.objgen, b2.N.objgen == b1.objgen,
      b1.V.objgen == b2.objgen, 'pages', num[b1.P.objgen], num[b2.P.objgen], [float(x) for x in b2.R])
print('Dests d1', dest(root.Dests.d1), 'd2', sorted(root.Dests.d2.keys()), dest(root.Dests.d2.D))
nums = root.PageLabels.Nums
print('labels', [int(x) if isinstance(x, int) else dict((k, str(v)) for k, v in x.items()) for x in nums])
producer = str(pdf.docinfo.Producer)
print('Info', str(pdf.docinfo.Title), producer.split(' + ')[0], 'Distiller' in producer, 'PageMode', str(root.PageMode))
print('page 1 xobjects', [str(v.Subtype) for k, v in pages[0].Resources.XObject.items()])
PY
# The form paints a 20 point square at 100 100: at 36 dpi ten pixels from
# 50 on, rows 336 to 345 from the top (the annotations lie lower).
pdftoppm -r 36 -f 1 -l 1 -gray marks.pdf page
/usr/bin/python3 -c "
import sys; sys.path.insert(0, '$CASES/../../tools')
import pgm
w, h, px = pgm.read_pgm('page-01.pgm')
dark = [(i % w, i // w) for i in range(w * 360) if px[i] < 128]
print('form pixels', len(dark), min(dark), max(dark))
" 2>&1
# Malformed marks: rangecheck or limitcheck from pdfmark, nothing written,
# and the file is still a valid PDF.
while read -r job; do
    echo "$job: $(run -o bad.pdf -c "$job" | grep -a -m1 Error)"
    qpdf --check bad.pdf >/dev/null 2>&1 || echo "  qpdf --check failed"
done <<'JOBS'
[ /Title /ANN pdfmark
[ /Rect [0 0 1] /ANN pdfmark
[ /Rect [0 0 1 1] /Contents (a) (b) /Foo /ANN pdfmark
1 1 31 { pop [ /Title (x) /Count 1 /OUT pdfmark } for [ /Title (y) /Count 1 /OUT pdfmark
[ /BBox [0 0 1 1] /BP pdfmark
[ /_objdef (q) /type /dict /OBJ pdfmark
[ /_objdef {m} /type /array /OBJ pdfmark [ /_objdef {m} /type /dict /OBJ pdfmark
[ /Dest (01234567890123456789012345678901234567890123456789012345678901234567890123456789X) /Rect [0 0 1 1] /LNK pdfmark
[ /_objdef {g} /BBox [0 0 1 1] /BP pdfmark [ {g} /SP pdfmark
[ {nothing} 0 (x) /PUT pdfmark
[ /EP pdfmark
JOBS
# A /pdfmark parameter sent by setpagedevice whose operand is more than one
# token is refused, and its text never reaches the file.
run -o bad.pdf -c '<< /pdfmark [ (/Rect) ([0 0 1 1]) (/Contents) ((a\) /Evil \(b)) ([1 0 0 1 0 0]) (ANN) ] >> setpagedevice showpage'
echo "Evil in the file: $(grep -a -c Evil bad.pdf)"
# Namespaces: a name defined inside a pushed namespace is its own object and
# the outer one is seen again after the pop; a named destination made
# inside outlives the pop; a namespace left open is written at the end.
run -o ns.pdf -c "[ /_objdef {x} /type /dict /OBJ pdfmark [ /NamespacePush pdfmark
  [ /_objdef {d} /Dest /nd /Page 1 /DEST pdfmark [ {d} << /Extra 1 >> /PUT pdfmark
  [ /_objdef {x} /type /array /OBJ pdfmark [ {x} (inner) /APPEND pdfmark [ {Catalog} << /In {x} >> /PUT pdfmark
  [ /NamespacePop pdfmark [ {x} << /Back (outer) >> /PUT pdfmark [ {Catalog} << /Out {x} >> /PUT pdfmark
  [ /NamespacePush pdfmark [ /_objdef {left} /type /dict /OBJ pdfmark [ {left} << /Open (yes) >> /PUT pdfmark
  [ {Catalog} << /Left {left} >> /PUT pdfmark showpage"
qpdf --check ns.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 -c "
import pikepdf
r = pikepdf.open('ns.pdf').Root
print('inner', [str(v) for v in r.In], 'outer', str(r.Out.Back), 'dest', sorted(r.Dests.nd.keys()), 'left open', str(r.Left.Open))"
# Named images: the object a NI names becomes the next image's XObject, its
# own entries kept where the image has none (the image's /Width wins), so
# every reference to the name is the image the page paints. A small image
# that would be inline is an XObject when named; two NIs name the next two
# images last first; an ImageType 3 image gives the name to its data (with
# /Mask), not its mask; a one-bit ImageType 4 keyed on 0 keeps it through
# its conversion to an image mask. A name in a popped namespace stays the
# image; a NI with no image after it is an empty dictionary. Encrypted, the
# named image decrypts to the plain run's data.
cat > named.ps <<'PS'
/gray { 64 string 0 1 63 { /x exch def dup x x 4 mul put } for } def
/img { gsave translate 50 50 scale 8 8 8 [8 0 0 -8 0 8] /gray load image grestore } def
[ /_objdef {small} /NI pdfmark
[ {small} << /Name /Mine /Width 999 >> /PUT pdfmark
100 100 img
[ /_objdef {second} /NI pdfmark [ /_objdef {first} /NI pdfmark
/ims { gsave translate 50 50 scale 64 64 8 [64 0 0 -64 0 64] 5 -1 roll image grestore } def
/gray load 200 100 ims
{ <FF> } 300 100 ims
[ /_objdef {masked} /NI pdfmark
gsave 100 300 translate 64 64 scale
<< /ImageType 3 /InterleaveType 3
   /DataDict << /ImageType 1 /Width 64 /Height 64 /BitsPerComponent 8 /Decode [0 1]
                /ImageMatrix [64 0 0 -64 0 64] /DataSource { <00FF> } >>
   /MaskDict << /ImageType 1 /Width 64 /Height 64 /BitsPerComponent 1 /Decode [0 1]
                /ImageMatrix [64 0 0 -64 0 64] /DataSource { <FFFF0000FFFF0000> } >>
>> image grestore
[ /_objdef {keyed} /NI pdfmark
gsave 300 300 translate 64 64 scale
<< /ImageType 4 /Width 64 /Height 64 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [64 0 0 -64 0 64]
   /MaskColor [0] /DataSource { <F0F0F0F0F0F0F0F0> } >> image grestore
[ /NamespacePush pdfmark [ /_objdef {inner} /NI pdfmark
{ <80> } 400 300 ims
[ {Catalog} << /Inner {inner} >> /PUT pdfmark [ /NamespacePop pdfmark
[ /_objdef {holder} /type /dict /OBJ pdfmark
[ {holder} << /Small {small} /First {first} /Second {second} /Masked {masked} /Keyed {keyed} >> /PUT pdfmark
[ {Catalog} << /Holder {holder} /Lonely {lonely} >> /PUT pdfmark
showpage
{ <80> } 100 100 ims
[ /_objdef {lonely} /NI pdfmark
showpage
PS
run -dCompatibilityLevel=1.4 -o named.pdf named.ps
run -dCompatibilityLevel=1.4 -sOwnerPassword=o -sUserPassword=u -o named-enc.pdf named.ps
for f in named.pdf named-enc.pdf; do
    qpdf --password=u --check $f >/dev/null 2>&1; echo "$f qpdf --check: $?"
done
/usr/bin/python3 - <<'PY'
import pikepdf, warnings
warnings.simplefilter('ignore')
pdf = pikepdf.open('named.pdf')
enc = pikepdf.open('named-enc.pdf', password='u')
root = pdf.Root
painted = {}
for n, page in enumerate(pdf.pages, 1):
    for k, v in page.Resources.XObject.items():
        painted.setdefault(v.objgen, []).append('page %d %s' % (n, k))
def show(name, x):
    what = [painted.get(x.objgen, ['not painted'])[0]]
    for key in ('/Subtype', '/Name', '/Width', '/ImageMask'):
        if key in x:
            what.append('%s %s' % (key, x[key]))
    if '/Mask' in x:
        what.append('/Mask ImageMask %s' % x.Mask.get('/ImageMask'))
    if isinstance(x, pikepdf.Stream) and '/ImageMask' not in x:
        what.append('data %s' % (x.read_bytes()[:2].hex()))
    print(name, ' '.join(what))
h = root.Holder
for key in ('/Small', '/First', '/Second', '/Masked', '/Keyed'):
    show(key, h[key])
show('/Inner', root.Inner)
print('/Lonely', repr(root.Lonely).replace('\n', ''), 'painted' if root.Lonely.objgen in painted else '')
print('inline images', sum(b'BI' in p.Contents.read_bytes() for p in pdf.pages))
he = enc.Root.Holder
print('encrypted data equal', all(he[k].read_raw_bytes() == h[k].read_raw_bytes() for k in h.keys()),
      enc.Root.Inner.read_raw_bytes() == root.Inner.read_raw_bytes())
PY
