# The plain form (no DSC comments): "%!" and a carriage return, the
# bounding box, the compressed procset with /DSC_OPDFREAD false, the
# switches, the PDF-like body with its cross-reference table counted from
# the end of the procset, and the byte 04 at the end. The head is written
# with or without OPDFReadProcsetPath. With CompressEntireFile the whole
# file is compressed and the offsets count uncompressed bytes; in the DSC
# form CompressEntireFile is switched off.
dec() { python3 "$CASES/psdec.py" "$@"; }
ps2() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r72 "$@" 2>&1; }
ps2 -sOPDFReadProcsetPath=x -dProduceDSC=false -o path.ps "$CASES/two.ps"; echo "exit $?"
ps2 -dProduceDSC=false -o nopath.ps "$CASES/two.ps"
for f in path.ps nopath.ps; do
  echo "$f: starts $(head -c 3 $f | od -An -c | tr -s ' '), then $(head -1 $f | cut -c4-)"
  echo "  /DSC_OPDFREAD false def: $(dec prolog $f | grep -c '^/DSC_OPDFREAD false def$'), ends with $(tail -c 1 $f | od -An -tx1)"
  echo "  $(dec xref-raw $f), DSC comments: $(grep -a -c '^%%Page' $f)"
done
ps2 -dProduceDSC=false -dFitPages -o fit.ps "$CASES/two.ps"
echo "FitPages after the procset: $(grep -a -c '^/FitPages true def$' fit.ps)"
ps2 -dProduceDSC=false -dCompressEntireFile -dCenterPages -o whole.ps "$CASES/two.ps"
echo "whole: $(dec xref whole.ps), decoded text ends $(dec tail whole.ps)"
echo "whole: plain text after the head line: $(grep -a -c 'obj$' whole.ps), file ends $(tail -c 2 whole.ps)"
echo "whole: CenterPages inside: $(dec prolog whole.ps | grep -c '^/CenterPages true def$')"
ps2 -dCompressEntireFile -o dsc.ps "$CASES/two.ps"
echo "DSC form with CompressEntireFile: $(grep -a -c '^%%Page: ' dsc.ps) sections, $(grep -a -c '^%%BeginResource' dsc.ps) resources in plain text"
