# Tiling patterns in the default space of the page or form that uses them,
# shadings through sh and shading patterns (against pdftoppm), soft masks,
# page and form groups in the compositor, B as a knockout group, and what
# errors and self-use inside groups leave behind.
. "$CASES/lib.sh"
tools=$CASES/../../tools
msgs() { grep -v -e '^exit 0' -e '^E: $' -e 'This file had' -e 'notify the author' -e 'does not conform' \
  -e 'specification\.' -e '^Processing pages' -e '^Page '; }
draw() { local f=$1; shift; show -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=${f%.pdf}.ppm "$@" "$f" | msgs; }

echo "== a coloured pattern that sets no colour paints black; an uncoloured one keeps the scn colour"
page p.pdf "/Pattern cs /P1 scn 0 0 50 100 re f /Cs cs 0 0 1 /P2 scn 50 0 50 100 re f" \
  "/Pattern << /P1 5 0 R /P2 6 0 R >> /ColorSpace << /Cs [/Pattern /DeviceRGB] >>" "" "obj 5
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>
stream
0 0 5 5 re f
endstream
obj 6
<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>
stream
1 0 0 rg 0 0 5 5 re f
endstream"
draw p.pdf; pixels p.ppm 2,98 7,98 2,92 52,98 57,98

echo "== one pattern on the page and in a form scaled by 2: a grid in each default space; two q's left open warn"
page q.pdf "/Pattern cs /P1 scn 0 0 100 50 re f q 2 0 0 2 0 50 cm /Fm Do Q" \
  "/Pattern << /P1 5 0 R >> /XObject << /Fm 6 0 R >>" "" "obj 5
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>
stream
q q 0 0 5 5 re f
endstream
obj 6
<< /Subtype /Form /BBox [0 0 50 25] /Resources << /Pattern << /P1 5 0 R >> >> >>
stream
/Pattern cs /P1 scn 0 0 50 25 re f
endstream"
draw q.pdf; pixels q.ppm 2,98 7,98 2,48 8,48 12,48 22,48

echo "== sh and shading patterns of types 1 to 7 against pdftoppm"
python3 "$tools/shadepages.py" s.pdf
for r in 72 150; do
  "$QM" -q -dBATCH -dNOPAUSE -r$r -sDEVICE=ppmraw -sOutputFile=qs$r-%d.ppm s.pdf
  pdftoppm -aa no -aaVector no -r $r s.pdf ps$r
  for i in 1 2 3 4 5; do echo "$r dpi, page $i: $(python3 "$tools/rastercmp.py" qs$r-$i.ppm ps$r-$i.ppm)"; done
done
echo "-- the second fill with the free-form pattern reads the mesh again"
pixels qs72-5.ppm 60,50 85,50
echo "-- an unknown shading name ends the stream"
page u.pdf "/Nope sh 1 0 0 rg 0 0 100 100 re f"
draw u.pdf; pixels u.ppm 50,50

echo "== 0.5 ca blue over red, and with -dNOTRANSPARENCY"
page a.pdf "1 0 0 rg 0 0 100 100 re f /A gs 0 0 1 rg 25 25 50 50 re f" "/ExtGState << /A << /ca 0.5 >> >>"
draw a.pdf; pixels a.ppm 50,50 10,10
draw a.pdf -dNOTRANSPARENCY; pixels a.ppm 50,50

echo "== B with 0.5 CA and ca: where stroke and fill overlap the stroke lies over the backdrop alone"
page b.pdf "1 0 0 rg 0 0 100 100 re f /A gs 0 1 0 rg 0 0 1 RG 20 w 25 25 50 50 re B" "/ExtGState << /A << /ca 0.5 /CA 0.5 >> >>"
draw b.pdf; pixels b.ppm 50,50 25,50 10,10

echo "== a luminosity soft mask white on the left half; SMask /None removes it"
page m.pdf "/M gs 0 0 1 rg 0 0 100 50 re f /N gs 0 50 100 50 re f" \
  "/ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> /N << /SMask /None >> >>" "" "obj 5
<< /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >> >>
stream
1 g 0 0 50 100 re f
endstream"
draw m.pdf; pixels m.ppm 25,75 75,75 25,25 75,25
echo "-- with BC, a G without Group is dropped"
page n.pdf "/M gs 0 0 1 rg 0 0 100 100 re f" "/ExtGState << /M << /SMask << /S /Luminosity /BC [1] /G 5 0 R >> >> >>" "" "obj 5
<< /Subtype /Form /BBox [0 0 100 100] >>
stream
0 g 0 0 50 100 re f
endstream"
draw n.pdf; pixels n.ppm 25,75 75,75
echo "-- an alpha mask with a backdrop and a transfer function: where G paints nothing the mask is TR(0) = 1"
page t.pdf "1 1 0 rg 0 0 100 100 re f /M gs 0 0 1 rg 0 0 100 100 re f" \
  "/ExtGState << /M << /SMask << /S /Alpha /BC [0] /G 5 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> >> >>" "" "obj 5
<< /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >> >>
stream
0 g 0 0 50 100 re f
endstream"
draw t.pdf; pixels t.ppm 25,50 75,50

echo "== a page group, and a form group over 0.5 ca: the group composites once"
mk g.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Group << /S /Transparency /CS /DeviceRGB >>
   /Resources << /XObject << /F 5 0 R >> /ExtGState << /A << /ca 0.5 >> >> >> >>
obj 4
<< >>
stream
/A gs 1 0 0 rg 0 0 100 100 re f /F Do
endstream
obj 5
<< /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /K true >> >>
stream
0 1 0 rg 0 0 60 60 re f 40 40 60 60 re f
endstream
DESC
draw g.pdf; pixels g.ppm 20,80 50,50 80,20 90,90

echo "== an error inside a form group and a form group that draws itself: no group stays open, the next page renders"
mk e.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /F 5 0 R /S 8 0 R >> /ExtGState << /A << /ca 0.5 >> >> >> >>
obj 4
<< >>
stream
/A gs 1 0 0 rg 0 0 100 100 re f /F Do /S Do 0 0 1 rg 0 0 10 10 re f
endstream
obj 5
<< /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> >>
stream
0 1 0 rg 0 0 50 50 re f 0 0 re f
endstream
obj 8
<< /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << /XObject << /S 8 0 R >> >> >>
stream
/S Do
endstream
obj 6
<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>
obj 7
<< >>
stream
0 0 1 rg 0 0 100 100 re f
endstream
DESC
show -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=e%d.ppm e.pdf | msgs
pixels e1.ppm 25,75 75,25 5,95; pixels e2.ppm 50,50
edit e.pdf "d.replace(b'/F Do /S Do', b'/S Do /F Do')"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=e%d.ppm e.pdf | msgs
pixels e1.ppm 25,75 75,25 5,95; pixels e2.ppm 50,50

echo "== banded: every page above gives the same bytes through the command list"
for f in a b m n t g e; do
  "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=full%d.ppm $f.pdf >/dev/null 2>&1
  for bh in 0 7; do
    "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -dMaxBitmap=10000 -dBandHeight=$bh \
      -sOutputFile=band%d.ppm $f.pdf >/dev/null 2>&1
    for p in full*.ppm; do cmp -s "$p" "band${p#full}" || echo "$f.pdf BandHeight=$bh ${p#full} differs"; done
    rm -f band*.ppm
  done
  rm -f full*.ppm
done
echo "banded done"
