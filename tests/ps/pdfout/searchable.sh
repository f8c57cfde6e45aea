# Written PDFs can be searched and copied from: every bitmap font has a
# ToUnicode map and consecutive glyphs of one font and line go out as one
# TJ array. pdftotext of the written file finds at least 95 % of the words
# pdftotext finds in the original (for the groff page, its own PDF made
# with groff -Tpdf), for a groff manual page (groff -man -Tps), a pdflatex
# document and a reportlab page in a TrueType font; each written file is
# valid, and written at 72 dpi (its glyph bitmaps those of a direct
# rendering at 72 dpi) it draws as the original does. Then where a glyph's text comes
# from: its name in the glyph list (a "~QM~" part dropped, ligatures as
# their letters), the font's GlyphNames2Unicode, a "uniXXXX" name.
cat >page.1 <<'MAN'
.TH WORDS 1 "2026" "words 1.0" "User Commands"
.SH NAME
words \- count the words of files and print a summary
.SH DESCRIPTION
.B words
reads each named file in turn, counts the words it holds and prints one line
for each file, followed by a total when there is more than one. A word is a
run of characters between white space, so that braces {like these}, brackets
and hyphenated-words count as part of the word they touch. With no file, the
program reads its standard input until the end of the data.
.PP
The summary gives the number of lines, words and bytes, in this order, and
the name of the file. Files that cannot be opened are reported on the error
output; the others are counted as usual, and the exit status tells whether
every file could be read. Large files are read in pieces, so the program
needs little memory whatever their size.
.SH OPTIONS
.TP
.B \-l
Count lines only.
.SH SEE ALSO
The manual of the shell for the details of white space.
MAN
groff -man -Tps page.1 >page.ps
groff -man -Tpdf page.1 >page.pdf 2>/dev/null
cat >doc.tex <<'TEX'
\documentclass{article}
\begin{document}
\section{Searching written files}
Text that a document shows should stay text when the document is written
again: a reader searches it, copies it and reads it aloud. Efficient office
workflows find their first fine files by the words they hold; ``quotes'',
dashes---like these---and ligatures such as ff, fi, fl, ffi and ffl are kept.
\begin{itemize}
\item Every glyph keeps the text it stands for.
\item Consecutive glyphs of one line go out as one string.
\end{itemize}
The sum $a + b$ is computed once, and the result is printed on the page with
the other numbers: 3.14159, 2.71828 and 1.41421.
\end{document}
TEX
pdflatex -interaction=batchmode doc.tex >/dev/null 2>&1
/usr/bin/python3 - <<'PY'
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
pdfmetrics.registerFont(TTFont('DejaVu', '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'))
c = canvas.Canvas('rl.pdf', pagesize=(400, 200))
c.setFont('DejaVu', 11)
y = 170
for line in ["The quick brown fox jumps over the lazy dog.",
             "Efficient office workflows find their first fine files.",
             "Prices: 3.50 euros, 12 kroner; naïve café déjà vu.",
             "Braces {like these}, dashes - and hyphen-ated words."]:
    c.drawString(20, y, line)
    y -= 20
c.showPage()
c.save()
PY
for f in page.ps doc.pdf rl.pdf; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o "w-${f%.*}.pdf" "$f" 2>&1
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o "w72-${f%.*}.pdf" "$f" 2>&1
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o "direct-${f%.*}.ppm" "$f" 2>&1
  pdftoppm -r 72 -aa no -aaVector no -singlefile "w72-${f%.*}.pdf" "back-${f%.*}"
done
/usr/bin/python3 - "$CASES" <<'PY'
import collections, re, subprocess, sys
import pikepdf
def words(path):
    out = subprocess.run(['pdftotext', path, '-'], capture_output=True, text=True).stdout
    return collections.Counter(out.split())
for name, original in (('groff manual page', 'page.pdf'), ('pdflatex document', 'doc.pdf'),
                       ('reportlab TrueType page', 'rl.pdf')):
    stem = original[:-4]
    written = 'w-%s.pdf' % stem
    check = max(subprocess.run(['qpdf', '--check', w], capture_output=True).returncode
                for w in (written, 'w72-%s.pdf' % stem))
    want, got = words(original), words(written)
    found = sum(min(n, got[w]) for w, n in want.items())
    share = 100.0 * found / sum(want.values())
    pdf = pikepdf.open(written)
    maps = all('/ToUnicode' in p.Resources.Font[k] for p in pdf.pages for k in p.Resources.Font.keys())
    content = pdf.pages[0].Contents.read_bytes()
    glyphs = sum(len(re.findall(rb'<[0-9a-f]{2}>', a)) for a in re.findall(rb'\[([^\]]*)\] TJ', content))
    runs = content.count(b' TJ ET')
    pixels = subprocess.run([sys.executable, sys.argv[1] + '/pixcmp.py', 'near', 'back-%s.ppm' % stem,
                             'direct-%s.ppm' % stem], capture_output=True, text=True).stdout.strip()
    print('%s: qpdf --check %d, every font has ToUnicode: %s, words found: %s, '
          'more than 4 glyphs a text object: %s, drawn back: %s' % (
              name, check, maps, 'at least 95 %' if share >= 95 else 'only %.1f %%' % share,
              glyphs > 4 * runs, pixels))
PY
# Encrypted, the maps are encrypted with their objects: the same text.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -sOwnerPassword=o -sUserPassword=u -o enc.pdf page.ps 2>&1
pdftotext -upw u enc.pdf enc.txt; pdftotext w-page.pdf plain.txt
echo "encrypted: qpdf --check $(qpdf --check --password=u enc.pdf >/dev/null 2>&1; echo $?), same text: $(cmp -s enc.txt plain.txt && echo yes || echo no)"
# Where a glyph's text comes from.
cat >names.ps <<'PS'
8 dict begin
/FontType 3 def /FontMatrix [0.01 0 0 0.01 0 0] def /FontBBox [0 0 100 100] def
/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
Encoding 97 [/a /fi /uni0416 /b~QM~2 /custom /g123 /ffl /u1F600] putinterval
/FontInfo << /GlyphNames2Unicode << /custom <0058> >> >> def
/BuildChar { exch pop 100 0 0 0 80 100 setcachedevice
  10 10 moveto 10 97 sub 10 mul 10 add 90 lineto 70 10 lineto fill } def
currentdict end /Names exch definefont pop
/Names findfont 24 scalefont setfont
72 700 moveto (abcdefgh) show
showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o names.pdf names.ps 2>&1
echo "text of the glyphs: $(pdftotext names.pdf - | tr -d '\f' | head -n 1)"
