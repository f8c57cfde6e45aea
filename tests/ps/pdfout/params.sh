# The PDF writer's parameters: CompatibilityLevel rounding, the first object
# number and its checks, PDF/A against ForOPDFRead, passwords read back
# empty, the colour conversion check against the process colour model, and
# the resolution of a page wider than 14670 units.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
echo 'newpath 10 10 moveto 50 10 lineto 50 50 lineto fill showpage' > mark.ps
DP='/dp { currentdevice null .getdeviceparams .dicttomark } def'
for level in 1.35 1.149 2.0 1.5; do
  run -dCompatibilityLevel=$level -o l.pdf mark.ps
  echo "$level: $(head -1 l.pdf) $(run -dCompatibilityLevel=$level -o l.pdf \
    -c "$DP dp /CompatibilityLevel get == quit")"
done
run -dFirstObjectNumber=10 -o first.pdf mark.ps
qpdf --check first.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
qpdf --show-object=trailer first.pdf | grep -o '/Info [0-9]* 0 R\|/Root [0-9]* 0 R'
qpdf --show-object=10 first.pdf | grep -o '/Pages [0-9]* 0 R'
# Refused changes leave every parameter as it was.
cat > refuse.ps <<'PS'
/dp { currentdevice null .getdeviceparams .dicttomark } def
/fon { dp /FirstObjectNumber get } def
/try { % mark key value ... -> prints the error or ok, then the first object number
  .pdfputparams dup type /booleantype eq { pop (ok) }
   { 100 string cvs exch pop exch pop 4 1 roll pop pop pop } ifelse
  print ( ) print fon == } def
mark /FirstObjectNumber 0 try
mark /FirstObjectNumber 20 /PDFA true /ForOPDFRead true try
mark /FirstObjectNumber 30 try
newpath 10 10 moveto 50 10 lineto 50 50 lineto fill
mark /FirstObjectNumber 40 try
dp dup /PDFA get == /ForOPDFRead get ==
showpage
PS
run -o refuse.pdf refuse.ps
# Passwords are write-only.
run -o pw.pdf -c "$DP mark /UserPassword (secret) /NoEncrypt (/Keep) .pdfputparams ==
  dp dup /UserPassword get == /NoEncrypt get == quit"
run -sUserPassword=secret -o pw.pdf mark.ps | head -1
run -dKeyLength=40 -o pw.pdf mark.ps | head -1
run -sOwnerPassword=owner -o pw.pdf mark.ps | head -1
# ColorConversionStrategy against ProcessColorModel.
echo '1 0 0 setrgbcolor newpath 10 10 moveto 50 10 lineto 50 50 lineto fill showpage' > red.ps
run -dCompressPages=false -sColorConversionStrategy=CMYK -o c1.pdf red.ps
run -dCompressPages=false -sColorConversionStrategy=CMYK -o c1.pdf \
  -c "$DP dp /ColorConversionStrategy get == quit"
grep -a ' rg$\| k$' c1.pdf
run -dCompressPages=false -sColorConversionStrategy=CMYK -sProcessColorModel=DeviceCMYK -o c2.pdf red.ps
grep -a -c ' k$' c2.pdf; grep -a -c ' rg$' c2.pdf
# A page 20000 pixels wide at 720 dpi.
run -r720 -dDEVICEWIDTHPOINTS=2000 -dDEVICEHEIGHTPOINTS=100 -o wide.pdf \
  -c "$DP dp /HWResolution get == showpage quit"
pdfinfo wide.pdf | grep '^Page size'
# An owner password set after a page is ignored; before the first page it
# closes the document and opens a new, encrypted one on the same file.
run -o owner.pdf -c 'showpage mark /OwnerPassword (x) .pdfputparams == showpage quit'
pdfinfo owner.pdf | grep '^Pages:'
run -o owner2.pdf -c 'mark /OwnerPassword (x) .pdfputparams dup type /booleantype eq { == } { == cleartomark pop pop pop } ifelse
  10 10 moveto 50 50 lineto 10 50 lineto fill showpage quit' | head -2
qpdf --show-encryption owner2.pdf | grep '^R ='
