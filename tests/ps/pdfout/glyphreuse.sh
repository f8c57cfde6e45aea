# Glyphs on the PDF writer are written once: a glyph that the character
# cache renders again (each page below makes a copy of Times inside save
# and restore, so every page renders its glyphs anew) is shown with the
# char proc written first, and a second font drawing the same bitmaps with
# the same text shares them; bitmaps alike whose text differs ("I" and "l"
# of one box font) stay apart, so that each keeps its text. Runs of text of
# one colour stay in one text object: later lines and fonts go by Td and Tf
# inside it, and a new colour ends it. With MaxViewerMemorySize small the
# writer drops a page's resources after it, char procs and fonts with them:
# later pages write their glyphs again. Every written file is valid, draws
# as qm draws the job and pdftotext finds its words; ps2write's output of
# the job (the same text objects, read by its procset) draws as the job.
cat >job.ps <<'PS'
8 dict begin
/FontType 3 def /FontMatrix [0.01 0 0 0.01 0 0] def /FontBBox [0 0 60 100] def
/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
Encoding 73 /I put Encoding 108 /l put Encoding 111 /o put
/BuildGlyph { exch pop /o eq { 60 0 0 0 60 60 setcachedevice 10 0 40 60 rectfill }
                               { 60 0 0 0 60 100 setcachedevice 20 0 20 100 rectfill } ifelse } def
/BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } def
currentdict end /BoxFont exch definefont pop
/BoxFont findfont dup length dict copy /BoxTwo exch definefont pop
1 1 3 {
  save exch
  /Times-Roman findfont dup length dict copy dup /Encoding StandardEncoding put
  /TimesPage exch definefont 24 scalefont setfont
  72 700 moveto (Quick brown fox jumps) show
  72 670 moveto (over the lazy dog, page ) show 3 string cvs show
  /Helvetica findfont 18 scalefont setfont
  72 640 moveto (Helvetica words in line) show
  1 0 0 setrgbcolor 72 610 moveto (Red words) show 0 setgray
  /BoxFont findfont 20 scalefont setfont 72 560 moveto (IlIo) show
  /BoxTwo findfont 20 scalefont setfont 172 560 moveto (IlIo) show
  restore showpage
} for
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm job.ps 2>&1
for memory in default 1000; do
  args=()
  [ "$memory" = default ] || args=(-dMaxViewerMemorySize=$memory)
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "${args[@]}" -o out.pdf job.ps 2>&1
  echo "MaxViewerMemorySize $memory: qpdf --check: $(qpdf --check out.pdf >/dev/null 2>&1; echo $?)"
  /usr/bin/python3 - out.pdf <<'PY'
import sys, re, pikepdf
pdf = pikepdf.open(sys.argv[1])
shown_before = set()
for n, page in enumerate(pdf.pages, 1):
    # The char procs the page's text shows, and its text operators.
    fonts, font, shown, ops = page.Resources.Font, None, set(), {}
    for operands, op in pikepdf.parse_content_stream(page):
        op = str(op)
        ops[op] = ops.get(op, 0) + 1
        if op == 'Tf':
            font = fonts[str(operands[0])]
        elif op == 'TJ':
            for item in operands[0]:
                if isinstance(item, pikepdf.String):
                    for code in bytes(item):
                        shown.add(font.CharProcs[str(font.Encoding.Differences[1 + code])].objgen)
    print('page', n, 'shows', len(shown), 'char procs,', len(shown - shown_before), 'not shown before;',
          ' '.join('%s %d' % (k, ops.get(k, 0)) for k in ('BT', 'Tf', 'Td', 'Tm', 'TJ')))
    shown_before |= shown
# The box glyphs: I and l draw the same bitmap but keep codes and texts of
# their own; the second box font shows the first one's glyphs.
for name in pdf.pages[0].Resources.Font.keys():
    f = pdf.pages[0].Resources.Font[name]
    cmap = f.ToUnicode.read_bytes().split(b'beginbfchar')[1:]
    pairs = [p for part in cmap for p in re.findall(rb'<([0-9A-F]{2})> <([0-9A-F]+)>', part.split(b'endbfchar')[0])]
    texts = sorted(bytes.fromhex(u.decode()).decode('utf-16-be') for code, u in pairs)
    if texts == ['I', 'l', 'o']:
        bits = {}
        for code, u in pairs:
            body = f.CharProcs[str(f.Encoding.Differences[1 + int(code, 16)])].read_bytes()
            bits.setdefault(body, []).append(bytes.fromhex(u.decode()).decode('utf-16-be'))
        print('box font: codes', len(pairs), 'texts per bitmap', sorted(sorted(v) for v in bits.values()))
PY
  pdftotext out.pdf - | tr -s ' \n\f' ' ' | sed 's/ $//'; echo
  pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
  for page in 1 2 3; do
    echo "page $page pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-$page.ppm direct-$page.ppm)"
  done
done
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r72 -o out.ps job.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm out.ps 2>&1
for page in 1 2 3; do
  echo "ps2write page $page: $(python3 "$CASES/pixcmp.py" near back-$page.ppm direct-$page.ppm)"
done
# A font freed with its page's restore and another one made next, most
# likely where the first lay: three box fonts of other widths, one a page,
# each shown in a bitmap font of its own (the writer once took the second
# and third for the first, by address, and wrote all their glyphs into the
# first page's font).
cat >reuse.ps <<'PS'
/mk { 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def
  /FontBBox [0 0 1000 1000] def /Encoding 256 array def
  0 1 255 { Encoding exch /.notdef put } for Encoding 65 /A put Encoding 66 /B put
  /W exch def
  /BuildChar { exch begin 1000 0 0 0 W 1000 setcachedevice 0 0 W 1000 rectfill end pop } def
  currentdict end } def
1 1 3 { save exch /F exch 200 mul 100 add mk definefont pop
        /F findfont 24 scalefont setfont 72 700 moveto (ABAB) show showpage restore } for
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o reuse.pdf reuse.ps 2>&1
fonts_of() { pdffonts -f "$1" -l "$2" reuse.pdf | tail -n +3 | awk '{ print $(NF-1) }'; }
echo "reuse page 1: fonts $(fonts_of 1 1 | wc -l)"
for page in 2 3; do
  echo "reuse page $page: fonts $(fonts_of $page $page | wc -l)," \
    "shared with an earlier page $(fonts_of 1 $((page - 1)) | grep -c -x -F -f <(fonts_of $page $page) || true)"
done
