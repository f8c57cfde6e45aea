# Shell helpers of the PDF cases (sourced by each NAME.sh).
# mk OUT.pdf: writes a PDF from the description on standard input.
mk() { python3 "$CASES/../../tools/mkpdf.py" "$@"; }
# undump: the interpreter's error report without its stack dump.
undump() {
  sed -e '/^Operand stack:/,/^Current allocation mode/d' -e '/^Last OS error/d' \
    -e 's/^Current file position is [0-9]*//'
}
# show ARGS...: runs qm and prints its standard output without the banner,
# its error output with "E: " before each line but without the interpreter's
# stack dump, and its exit status.
show() {
  "$QM" "$@" >out.txt 2>err.txt </dev/null
  local rc=$?
  grep -v -e '^Quillmarker 9\.' -e '^Copyright (C)' -e '^This program comes' \
    -e '^It reads PostScript' -e '^Please report problems' out.txt | undump
  undump < err.txt | sed 's/^/E: /'
  echo "exit $rc"
}
# probe FILE PROGRAM [SWITCHES...]: opens FILE with runpdfbegin and runs
# PROGRAM with the procedures of probe.ps.
probe() {
  local f=$1 p=$2; shift 2
  show -dNOSAFER "$@" -dNODISPLAY -dBATCH -dNOPAUSE -sPDFFILE="$f" "$CASES/probe.ps" -c "$p"
}
# edit FILE PYTHON: rewrites the bytes d of FILE with a Python expression.
edit() { python3 -c "import sys; p=sys.argv[1]; d=open(p,'rb').read(); d=$2; open(p,'wb').write(d)" "$1"; }
# one OUT.pdf [HEAD] [TAIL]: a one-page document of 100 x 100 points, with
# the description lines HEAD before its objects and TAIL after them.
one() {
  mk "$1" <<DESC
$2
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>
$3
DESC
}
# A three-page document: pages 1 and 2 plain, page 3 turned.
three() {
  mk "$1" <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>
obj 4
<< /Type /Page /Parent 2 0 R >>
obj 5
<< /Type /Page /Parent 2 0 R /Rotate 90 >>
obj 6
<< /Filter /FlateDecode >>
stream flate
0 0 m 100 100 l S
endstream
trailer /Info << /Producer (mkpdf) >>
DESC
}
# pgmhead FILE...: the header fields of binary PGM files and whether every
# sample is white.
pgmhead() {
  python3 - "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[0] and __import__('os').environ['CASES'] + '/../../tools')
from pgm import pnm_fields
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    fields, pos = pnm_fields(data, 0, 4)
    w, h = int(fields[1]), int(fields[2])
    white = all(b == 255 for b in data[pos + 1:pos + 1 + w * h])
    print(path, b' '.join(fields).decode(), 'white' if white else 'not white')
PY
}
# peer_fonts: pdftoppm finds the standard fonts where qm's ROM fonts come
# from (tex-gyre), through a fontconfig file of the case's own directory.
peer_fonts() {
  local fonts
  fonts=$(dirname "$(dpkg -L tex-gyre | grep -m1 '/qhvr.*\.pfb$')")
  cat > fonts.conf <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$fonts</dir><cachedir>$PWD/fc-cache</cachedir></fontconfig>
CONF
  export FONTCONFIG_FILE=$PWD/fonts.conf
}
