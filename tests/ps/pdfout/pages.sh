# Page trees: a job that marks nothing gives one empty page; marks on a
# page that is never shown are written but left out of the page tree; many
# pages; pages of several sizes.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
count() { qpdf --check "$1" >/dev/null 2>&1; echo "$1: check $? $(pdfinfo "$1" | grep '^Pages:')"; }
run -o empty.pdf -c quit
count empty.pdf
cat > three.ps <<'PS'
/tri { newpath moveto 40 0 rlineto 0 40 rlineto fill } def
10 10 tri showpage 20 20 tri showpage 30 30 tri
PS
run -o three.pdf three.ps
count three.pdf
qpdf --show-object=3 three.pdf; echo
echo "Page objects: $(grep -a -c '/Type/Page/' three.pdf)"
echo '1 1 120 { pop 10 10 moveto 20 0 rlineto 0 20 rlineto fill showpage } for' > many.ps
run -o many.pdf many.ps
count many.pdf
# Pages of another size.
run -o sizes.pdf -c '<< /PageSize [200 300] >> setpagedevice 10 10 moveto 20 0 rlineto 0 20 rlineto fill showpage
  << /PageSize [400 100] >> setpagedevice showpage quit'
pdfinfo -f 1 -l 2 sizes.pdf | grep '^Page.*size:'
# Output for the PostScript reader (here without DSC comments, so with the
# plain head): page contents are written as resources before use, with
# their length inline, strings in hexadecimal, level 1.2 and one current
# colour for fill and stroke.
echo '1 0 0 setrgbcolor newpath 10 10 moveto 50 10 lineto 50 50 lineto fill showpage' > red.ps
run -dForOPDFRead=true -dProduceDSC=false -dCompressPages=false -o opdf.pdf red.ps
head -c 4 opdf.pdf | od -An -c
grep -a -o '^<</Length [0-9]*>>stream$\|/Producer<[0-9A-F]*>\|^1 0 0 R\?G$\|^1 0 0 rg$' opdf.pdf
run -dForOPDFRead=true -o opdf.pdf -c 'currentdevice null .getdeviceparams .dicttomark /CompatibilityLevel get == quit'
# With DSC comments (the default for that output) each page follows the
# prolog in the DSC page structure: its Page object, then its contents.
run -dForOPDFRead=true -dCompressPages=false -o dsc.pdf three.ps
grep -a '^%%\|^/pagesave\|^pagesave\|^[0-9]* 0 obj$' dsc.pdf | grep -v '^%%CreationDate'
# DoNumCopies: #copies Page objects that share one content stream.
run -dDoNumCopies=true -o copies.pdf -c '/#copies 3 def 10 10 moveto 50 10 lineto 50 50 lineto fill showpage quit'
count copies.pdf
for o in $(qpdf --show-object=3 copies.pdf | grep -o '[0-9]* 0 R' | cut -d' ' -f1); do
  qpdf --show-object=$o copies.pdf | grep -o '/Contents [0-9]* 0 R'
done | uniq -c | sed 's/^ *//'
