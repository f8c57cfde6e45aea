# A page whose XObject dictionary has more entries than one dictionary can
# hold (70,000 names): it is read as an array of dictionaries, and names in
# the first and in the last of them are both found.
. "$CASES/lib.sh"
{
  cat <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
DESC
  echo "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << /XObject <<"
  /usr/bin/python3 -c "
for i in range(70000):
    print('/X%d %d 0 R' % (i, 6 if i == 3 else 7 if i == 69999 else 5))"
  cat <<'DESC'
>> >> >>
obj 4
<< >>
stream
/X3 Do /X69999 Do
endstream
obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>
stream
0 0 10 10 re f
endstream
obj 6
<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>
stream
0 0 3 10 re f
endstream
obj 7
<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>
stream
7 0 3 10 re f
endstream
DESC
} | mk x.pdf
show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -sOutputFile=x.pgm x.pdf
tail -c 10 x.pgm | od -An -tu1 -v | tr -s " "
