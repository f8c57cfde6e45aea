# A Metrics entry [side-bearing width] for a glyph drawn by FreeType. A
# Type 1 or CFF glyph keeps its outline where its program puts it when
# FreeType takes a new side bearing: the server moves it by the difference
# (from the program's own: a Type 1 glyph's left edge, 0 for CFF). Times-Roman
# "I" with Metrics [200 333] at 100 pt from x 10: its ink starts at x 30, as
# natively, cached, painted as a mask, through an image mask (grey) and
# oversampled for anti-aliased text; its advance is 33.3; rotated 30
# degrees with "O" beside it (Metrics [300 900]) the same ink box as
# natively. A glyph without an entry keeps its own side bearing. CID 1 ("I",
# left edge 98 units right of its origin) of the DejaVu CID-keyed CFF font
# with Metrics [300 800]: its origin moves 300 units, as natively. DejaVu
# Sans (TrueType) "I" with [0.2 0.333] (in em): its ink starts at x 30, as
# natively.
font='/Times-Roman findfont dup length 1 add dict copy dup /FID undef dup /UniqueID undef
  dup /Metrics << /I [200 333] >> put /TM exch definefont 100 scalefont setfont'
for mode in "cached:" "not cached:300 setcachelimit" "not cached, grey:300 setcachelimit 0.5 setgray" \
            "anti-aliased:-dTextAlphaBits=4" "native:-dDisableFAPI=true"; do
  label=${mode%%:*} rest=${mode#*:} sw= ps=
  case $rest in -d*) sw=$rest ;; *) ps=$rest ;; esac
  adv=$("$QM" -q -dBATCH -dNOPAUSE -dNOSAFER $sw -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=m.pgm -c "$font $ps
    10 10 moveto (I) show currentpoint pop 10 mul round cvi = showpage" 2>&1)
  echo "$label: advance $adv, $(/usr/bin/python3 "$CASES/ink.py" x m.pgm)"
done
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=m.pgm -c "$font 10 10 moveto (l) show showpage"
echo "no entry (l): $(/usr/bin/python3 "$CASES/ink.py" x m.pgm)"
page() { # out, switches, program
  "$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER $2 -sDEVICE=pgmraw -r72 -sOutputFile=$1 -c "$3" 2>&1 || echo "qm failed ($1)"
}
rot="${font/\/I \[200 333\]/\/I [200 333] \/O [300 900]} 30 rotate 40 0 moveto (IO) show showpage"
page r.pgm -g200x200 "$rot"; page rn.pgm "-g200x200 -dDisableFAPI=true" "$rot"
echo "rotated: $(/usr/bin/python3 "$CASES/ink.py" compare r.pgm rn.pgm | sed 's/ same ink//; s/ differs.*//')"
/usr/bin/python3 "$CASES/make_cid_dejavu.py" . || exit 1
{ printf '/FontSetInit /ProcSet findresource begin\n/DvCid %d StartData ' "$(stat -c %s DvCid.cff)"
  cat DvCid.cff; } >DvCid.ps
cid='(DvCid.ps) run /DvCid /CIDFont findresource dup length 1 add dict copy dup /CIDFontName /DvM put
  dup /Metrics << 1 [300 800] >> put /DvM exch /CIDFont defineresource 100 scalefont setfont
  10 30 moveto 1 glyphshow currentpoint pop 10 mul round cvi =only ( ) print showpage'
echo "CID 1: advance $(page c.pgm -g130x130 "$cid")$(/usr/bin/python3 "$CASES/ink.py" x c.pgm)," \
  "native: advance $(page cn.pgm "-g130x130 -dDisableFAPI=true" "$cid")$(/usr/bin/python3 "$CASES/ink.py" x cn.pgm)"
tt="(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) (r) file .loadttfont dup length 1 add dict copy
  dup /FID undef dup /UniqueID undef dup /XUID undef dup /Metrics << /I [0.2 0.333] >> put /TTM exch definefont
  100 scalefont setfont 10 10 moveto (I) show showpage"
page t.pgm -g100x100 "$tt"
echo "TrueType I: $(/usr/bin/python3 "$CASES/ink.py" x t.pgm)"
# The native TrueType renderer places it at the side bearing too.
page tn.pgm "-g100x100 -dDisableFAPI=true" "$tt"
echo "TrueType I, native: $(/usr/bin/python3 "$CASES/ink.py" x tn.pgm)"
