# What content streams paint: the path carried across cm and Q, colours
# installed late for the side that paints, pending clips, optional content
# and the PS operator.
. "$CASES/lib.sh"
echo "== the path moves with cm: a stroke 40 wide, 5 high"
page a.pdf "5 w 0 50 m 10 50 l 4 0 0 1 0 0 cm S"
gray a.pgm a.pdf; pixels a.pgm 30,50 45,50 30,46 30,54
echo "== the path is rebuilt after Q in the restored space"
page b.pdf "10 w q 2 0 0 2 0 0 cm 0 50 m 20 50 l Q S"
gray b.pgm b.pdf; pixels b.pgm 15,50 25,50
echo "== a colour set inside q is gone after Q"
page c.pdf "q 0 0 1 rg Q 10 10 20 20 re f"
rgb c.ppm c.pdf; pixels c.ppm 20,80 50,50
echo "== fill and stroke sides keep their colours; B fills and strokes"
page d.pdf "1 0 0 rg 0 0 1 RG 10 w 20 20 60 60 re B"
rgb d.ppm d.pdf; pixels d.ppm 50,50 20,50 5,5
echo "== W n without a current point leaves the clip; W f fills, then clips"
page e.pdf "W n 0 0 50 50 re f 0.5 g 60 60 30 30 re W f 0 g 0 0 100 100 re f"
gray e.pgm e.pdf; pixels e.pgm 25,75 75,25 55,5 5,5
echo "== W* n clips with the even-odd rule; f* fills with it"
page f.pdf "0 0 100 100 re 25 25 50 50 re W* n 0 0 100 100 re f"
gray f.pgm f.pdf; pixels f.pgm 5,5 50,50
page g.pdf "0 0 100 100 re 25 25 50 50 re f*"
gray g.pgm g.pdf; pixels g.pgm 5,5 50,50
echo "== cs and sc: a named space, DeviceRGB, CalRGB painting as DeviceRGB"
page h.pdf "/CS0 cs 1 0 0 sc 0 0 50 100 re f /DeviceRGB cs 0 1 0 sc 50 0 50 50 re f /DeviceGray cs 0.5 sc 50 50 50 50 re f" \
  "/ColorSpace << /CS0 [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >>"
rgb h.ppm h.pdf; pixels h.ppm 25,50 75,75 75,25
echo "== optional content: a group turned off paints nothing, only clips"
page i.pdf "/OC /oc1 BDC 0 0 50 50 re f 0 0 80 80 re W n EMC 50 0 50 100 re f" \
  "/Properties << /oc1 5 0 R >>" "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>" \
  "obj 5
<< /Type /OCG /Name (L1) >>"
gray i.pgm i.pdf; pixels i.pgm 25,75 75,75 90,5
echo "== BaseState OFF and the group ON paints"
page j.pdf "/OC /oc1 BDC 0 0 50 50 re f EMC /OC /oc2 BDC 50 50 50 50 re f EMC" \
  "/Properties << /oc1 5 0 R /oc2 6 0 R >>" \
  "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>" \
  "obj 5
<< /Type /OCG /Name (L1) >>
obj 6
<< /Type /OCG /Name (L2) >>"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=j.pgm j.pdf
pixels j.pgm 25,75 75,25
echo "== PS runs only with -dDOPS"
page k.pdf "50 i (currentflat ==) PS 0.5 M (currentmiterlimit ==) PS (1 2 3 clear end end (x) = [) PS 1 0 0 rg 0 0 10 10 re f (/FillColor load ==) PS"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS k.pdf
show -q -dNODISPLAY -dBATCH -dNOPAUSE k.pdf
echo "== PS under DOPS stays in the restricted file mode"
echo secret > secret.txt
page l.pdf "(\\(secret.txt\\) \\(r\\) file 100 string readstring pop =) PS"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS -dNOSAFER l.pdf
