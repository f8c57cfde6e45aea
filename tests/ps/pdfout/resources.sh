# Resources of the PDF writer: equal colour spaces made apart share one
# object; Indexed spaces of 256 entries are written and larger ones become
# process colours; a palette of grays is written over DeviceGray; transfer
# functions and overprint go into ExtGState resources.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false "$@" 2>&1; }
objects() {  # FILE: every object as qpdf shows it, one a line
  for o in $(grep -a -o '^[0-9]* 0 obj' "$1" | cut -d' ' -f1 | sort -n); do
    printf '%s: ' "$o"; qpdf --show-object=$o "$1"; echo
  done
}
cat > spaces.ps <<'PS'
/tri { newpath moveto 40 0 rlineto 0 40 rlineto fill } def
[/Separation /Gold /DeviceCMYK {dup 0.2 mul exch 0 exch 0.8 mul 0}] setcolorspace 0.5 setcolor 10 10 tri
[/Separation /Gold /DeviceCMYK {dup 0.2 mul exch 0 exch 0.8 mul 0}] setcolorspace 0.75 setcolor 60 10 tri
[/Indexed /DeviceRGB 255 768 string] setcolorspace 5 setcolor 10 60 tri
[/Indexed /DeviceRGB 2 <102030 405060 708090>] setcolorspace 1 setcolor 60 60 tri
[/Indexed /DeviceRGB 2 <101010 404040 808080>] setcolorspace 2 setcolor 110 60 tri
[/Indexed /DeviceCMYK 1 <00000000 ff000000>] setcolorspace 1 setcolor 160 60 tri
[/Indexed /DeviceRGB 256 771 string] setcolorspace 5 setcolor 10 110 tri
showpage
PS
run -r72 -o spaces.pdf spaces.ps
qpdf --check spaces.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
objects spaces.pdf | grep -a 'Separation\|Indexed' | cut -c1-80
echo "Separation objects: $(grep -a -c '^\[/Separation' spaces.pdf)"
python3 - spaces.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
content = re.search(rb'stream\n(.*?)endstream', data, re.S).group(1).decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith((' cs', ' scn', ' g', ' rg', ' k'))))
PY
cat > gstate.ps <<'PS'
/tri { newpath moveto 40 0 rlineto 0 40 rlineto fill } def
{1 exch sub} settransfer 10 10 tri
{} settransfer 60 10 tri
true setoverprint 110 10 tri
false setoverprint 160 10 tri
showpage
PS
run -r72 -sTransferFunctionInfo=Preserve -dPreserveOverprintSettings=true -o gs.pdf gstate.ps
qpdf --check gs.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
objects gs.pdf | grep -a 'ExtGState\|FunctionType'
run -r72 -sTransferFunctionInfo=Remove -dPreserveOverprintSettings=false -o gs2.pdf gstate.ps
echo "without: $(objects gs2.pdf | grep -a -c '/TR\|/op')"
# CIE-based spaces: CalGray (a gamma of 1 is not written), CalRGB with its
# gammas and matrix, Lab from the standard procedures; a space that is
# almost Lab is written as ICCBased with its colour scaled into [0 1].
run -r72 -o cie.pdf "$CASES/cie.ps"
qpdf --check cie.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
objects cie.pdf | grep -a 'Cal\|Lab'
python3 - cie.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
content = re.search(rb'stream\n(.*?)endstream', data, re.S).group(1).decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith((' cs', ' scn', ' g', ' rg', ' k'))))
PY
# PDF/X: level 1.3, trim and bleed boxes, and a Separation over DeviceRGB
# gets a DeviceCMYK alternate with an exponential tint function between the
# converted colours of tints 0 and 1.
echo '[/Separation /Leaf /DeviceRGB {dup 1 exch sub exch 0.5 mul 0.2}] setcolorspace 0.6 setcolor
  newpath 10 10 moveto 40 0 rlineto 0 40 rlineto fill showpage' > pdfx.ps
run -r72 -dPDFX=true -o pdfx.pdf pdfx.ps
head -1 pdfx.pdf
objects pdfx.pdf | grep -a 'Separation\|FunctionType\|TrimBox' | sed 's/ \/CreationDate.*//'
# At level 1.2: Indexed over DeviceRGB is written; Indexed over a
# Separation and DeviceN are not, their colours become process colours.
cat > level12.ps <<'PS'
/tri { newpath moveto 40 0 rlineto 0 40 rlineto fill } def
[/Indexed /DeviceRGB 1 <ff0000 0000ff>] setcolorspace 1 setcolor 10 10 tri
[/Indexed [/Separation /Gold /DeviceCMYK {dup 0.2 mul exch 0 exch 0.8 mul 0}] 1 <00ff>] setcolorspace 1 setcolor 60 10 tri
[/DeviceN [/Cyan /Gold] /DeviceCMYK {pop 0 0 0}] setcolorspace 0.3 0.4 setcolor 110 10 tri
showpage
PS
run -r72 -dCompatibilityLevel=1.2 -o level12.pdf level12.ps
objects level12.pdf | grep -a 'Indexed\|Separation\|DeviceN' | cut -c1-60
python3 - level12.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
content = re.search(rb'stream\n(.*?)endstream', data, re.S).group(1).decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith((' cs', ' scn', ' g', ' rg', ' k'))))
PY
