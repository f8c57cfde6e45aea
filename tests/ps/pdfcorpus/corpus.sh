# Real PDF files from common producers, every page rendered at 100 dpi and
# compared with pdftoppm (both without anti-aliasing) by the rule of the
# page cases (tests/tools/rastercmp.py: a pixel passes when one in its 3 x 3
# neighbourhood in the other raster is within 48 in every channel, a page
# when at most 0.5 % of its pixels fail), and tests/tools/pagecmp.py fails a
# page that lost a line or a rule on top of it. qm must print nothing.
#
# The documents: pdflatex (mathematics, several fonts, a table of contents
# with links, a table and a rule, three pages, the last one three letter
# pages long), matplotlib figures with Type 3 and with embedded TrueType glyphs
# (lines, an image, contours, translucent shapes, tick labels), a reportlab
# report in embedded DejaVu TrueType (paragraphs, a table, an image, line
# art), pdftocairo's rewrite of it, qpdf's transforms of the pdflatex file
# (object streams, linearized, QDF, RC4 40-bit, RC4 128-bit with a user
# password, AES 128-bit) and a few pages of three manuals of Debian
# documentation packages (gnuplot-doc: pdfTeX; glpk-doc: dvipdfmx).
#
# The comparison is in RGB throughout: on gray devices qm converts colours
# through its colour management and pdftoppm by a plain formula, which
# differ by design. Link annotations are not drawn by either side: the
# pdflatex document hides its link borders (hyperref's hidelinks), since
# qm shows only annotations marked for printing and pdftoppm shows all.
. "$CASES/../pdf/lib.sh"
tools=$CASES/../../tools
py=/usr/bin/python3
peer_fonts

# Making the documents (matplotlib keeps its font cache in the scratch
# directory, not in the home directory).
export MPLCONFIGDIR=$PWD/mpl
cp "$CASES/docs.tex" .
for i in 1 2; do pdflatex -interaction=batchmode docs.tex >/dev/null || echo "pdflatex failed"; done
$py "$CASES/plots.py" plot3.pdf 3
$py "$CASES/plots.py" plot42.pdf 42
$py "$CASES/report.py" report.pdf
pdftocairo -pdf report.pdf cairo.pdf
qpdf --object-streams=generate docs.pdf objstm.pdf
qpdf --linearize docs.pdf linear.pdf
qpdf --qdf --object-streams=disable docs.pdf qdf.pdf
qpdf --allow-weak-crypto --encrypt "" owner 40 -- docs.pdf rc4-40.pdf
qpdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n -- docs.pdf rc4-128.pdf
qpdf --encrypt "" owner 128 --use-aes=y -- docs.pdf aes-128.pdf
gnuplot=$(dpkg -L gnuplot-doc | grep -m1 '/gnuplot\.pdf$')
glpk=$(dpkg -L glpk-doc | grep -m1 '/glpk\.pdf$')
gmpl=$(dpkg -L glpk-doc | grep -m1 '/gmpl\.pdf$')

# corpus NAME FILE FIRST LAST [SWITCHES...]: pages FIRST to LAST of FILE
# rendered by both; the messages of qm, then one line per page.
corpus() {
  local n=$1 f=$2 first=$3 last=$4; shift 4
  local pw=()
  for a in "$@"; do case $a in -sPDFPassword=*) pw=(-upw "${a#-sPDFPassword=}");; esac; done
  "$QM" -q -dBATCH -dNOPAUSE -r100 -sDEVICE=ppmraw -dFirstPage=$first -dLastPage=$last \
    -sOutputFile=q-$n-%d.ppm "$@" "$f" 2>&1 | sed "s/^/$n: /"
  pdftoppm -aa no -aaVector no -r 100 -f $first -l $last "${pw[@]}" "$f" p-$n
  local i=1 p
  for ((p = first; p <= last; p++, i++)); do
    echo "q-$n-$i.ppm $(ls p-$n-*.ppm | grep -E -- "-0*$p\.ppm$") $n page $p" >> pairs.txt
  done
}
: > pairs.txt
corpus pdflatex docs.pdf 1 3
corpus objstm objstm.pdf 1 3
corpus linear linear.pdf 1 3
corpus qdf qdf.pdf 1 3
corpus rc4-40 rc4-40.pdf 1 3
corpus rc4-128 rc4-128.pdf 1 3 -sPDFPassword=user
corpus aes-128 aes-128.pdf 1 3
corpus mpl-type3 plot3.pdf 1 1
corpus mpl-type42 plot42.pdf 1 1
corpus reportlab report.pdf 1 2
corpus cairo cairo.pdf 1 2
corpus gnuplot "$gnuplot" 1 4
corpus glpk "$glpk" 2 5
corpus gmpl "$gmpl" 2 4
$py "$tools/pagecmp.py" --pairs pairs.txt
