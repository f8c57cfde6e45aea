# Glyphs downloaded as characters (FontDL at 600 dpi), as the reader decodes
# them: the first download opens bank 0 with its font header; the same glyph
# 30 dots further on is printed by code after a relative move; a vector
# command after text (here the clip of a gray fill) goes back to vector mode
# first; a glyph wider than 150 dots goes out as a raster. 282 glyphs fill
# bank 0, code 128 opens bank 1 with a new font header, and past code 255
# each new glyph replaces code 255; codes 0, 7..15 and 27 are preceded by
# CSI 1.v. After the device is closed and opened
# again the job starts anew and the glyph is downloaded again. Without
# FontDL glyphs are rasters.
# The glyph bits are the interpreter's own renderer's (DisableFAPI).
list() { python3 "$CASES/../../tools/lips.py" "$1" --body | grep -v '^p402\|^p10'; }
cat >a.ps <<'PS'
/Times-Roman findfont 18 scalefont setfont
100 600 moveto (H) show 103.6 600 moveto (H) show
0.5 setgray 0 0 10 10 rectfill 0 setgray
/Times-Roman findfont [40 0 0 10 0 0] makefont setfont
100 500 moveto (W) show
0 0 10 10 rectfill
showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -dFontDL -o a.prn a.ps; echo "FontDL: exit $?"
list a.prn
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -o b.prn a.ps; echo "no FontDL: exit $?"
list b.prn | grep -c '^}P' | sed 's/^/rasters: /'
cat >many.ps <<'PS'
/s 1 string def
/Times-Roman findfont 2 scalefont setfont
72 700 moveto 33 1 126 { s exch 0 exch put s show } for
/Times-Bold findfont 2 scalefont setfont
72 650 moveto 33 1 126 { s exch 0 exch put s show } for
/Times-Italic findfont 2 scalefont setfont
72 600 moveto 33 1 126 { s exch 0 exch put s show } for
showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -dFontDL -o many.prn many.ps
echo "282 glyphs: exit $?"
PYTHONPATH="$CASES/../../tools" python3 - many.prn <<'PY'
import sys, lips
toks = lips.read(open(sys.argv[1], 'rb').read())
print('downloads: %d' % sum(t[0] == 'FONT' for t in toks))
for t in toks:
    if t[0] == 'DCS' and t[1].endswith('x') or t[0] == 'CSI' and (t[1].endswith('%v') or t[1].endswith('.p')):
        print(lips.show(t))
# The character codes preceded by CSI 1.v.
marked = [toks[i + 1][1] for i, t in enumerate(toks)
          if t == ('CSI', '1.v') and toks[i + 1][0] == 'CHR']
print('after CSI 1.v: %s' % sorted(set(marked)))
codes = [t[1] for t in toks if t[0] == 'CHR']
print('codes printed: %d, last %s' % (len(codes), codes[-30:]))
PY
cat >re.ps <<'PS'
/Times-Roman findfont 18 scalefont setfont
100 600 moveto (H) show showpage
mark /BitsPerPixel 24 currentdevice putdeviceprops setdevice
mark /BitsPerPixel 8 currentdevice putdeviceprops setdevice
/Times-Roman findfont 18 scalefont setfont
100 600 moveto (H) show showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -dFontDL -o re.prn re.ps; echo "reopened: exit $?"
python3 "$CASES/../../tools/lips.py" re.prn | grep '^DCS\|^font\|^char\|^FF'
