# pdf_cslayer.ps, named before a PDF file and found on the library path,
# sends each marked-content event to the device as parameters; with
# -dCSLAYERDEBUG they are printed (the parameters sorted here by name).
. "$CASES/lib.sh"
msgs() { grep -v -e '^exit 0' -e '^E: $' -e 'This file had' -e 'notify the author' -e 'does not conform' \
  -e 'specification\.' -e '^Processing pages' -e '^Page ' || true; }
sorted() {
  python3 -c "
import re, sys
for line in sys.stdin:
    m = re.match(r'(### BDC info to deviceparams: )<< (.*) >>$', line.rstrip('\n'))
    if m:
        pairs = re.findall(r'(/\w+) (\([^)]*\)|\S+)', m.group(2))
        line = m.group(1) + '<< ' + ' '.join(k + ' ' + v for k, v in sorted(pairs)) + ' >>\n'
    sys.stdout.write(line)"
}
page c.pdf "1 0 0 rg /L0 BMC 0 0 10 10 re f EMC /Layer /Nope BDC EMC /OC /MC0 BDC 20 20 10 10 re f EMC /OC /MC1 BDC EMC
/OC << /Title (Old) /Visible false /Dimmed false >> BDC EMC" "/Properties << /MC0 5 0 R /MC1 6 0 R >>" \
  "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>" "obj 5
<< /Type /OCG /Name (Layer 1) /Intent [/View /Design] /Usage << /View << /ViewState /OFF >> >> >>
obj 6
<< /Type /OCG /Name (Layer 2) /Intent /View >>"
echo "== the events: a BMC, a missing Properties resource, OCGs with Intent [/View /Design] and /View, an older layer description"
show -dCSLAYERDEBUG -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=c.ppm pdf_cslayer.ps c.pdf | msgs | sorted
echo "-- content of a hidden group is drawn while the file is loaded, and hidden without it"
pixels c.ppm 5,95 25,75
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=c.ppm c.pdf | msgs; pixels c.ppm 5,95 25,75
echo "== without CSLAYERDEBUG nothing is printed"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=c.ppm pdf_cslayer.ps c.pdf | msgs
