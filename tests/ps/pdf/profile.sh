# -dPDFPROFILE: the document's pages and messages are those of a run without
# the switch, and at its end a table on the error output gives the calls,
# inclusive and self time of each content operator and interpreter procedure.
# The second page's stream ends in an error (re short of operands), which
# leaves the wrapped procedures without their exit report: the table still
# counts every call and no self time exceeds its inclusive time. A form
# XObject runs its own stream inside Do.
. "$CASES/lib.sh"
mk p.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 20 20] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /X 7 0 R >> >> >>
obj 4
<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>
obj 5
<< >>
stream
q 1 0 0 1 2 2 cm 0 0 4 4 re f Q
q 1 0 0 1 8 8 cm 0.5 g 0 0 4 4 re f Q
q /X Do Q
endstream
obj 6
<< >>
stream
q 0 0 9 9 re f Q
q 3 3 re f Q 0 0 1 1 re f
endstream
obj 7
<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] >>
stream
1 0 0 rg 14 0 m 20 0 l 20 6 l h f
endstream
DESC
run() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 "$@" p.pdf; }
run -sOutputFile=a%d.pgm >a.out 2>a.err; echo "exit $?"
run -sOutputFile=b%d.pgm -dPDFPROFILE >b.out 2>b.err; echo "exit $?"
for i in 1 2; do cmp a$i.pgm b$i.pgm && echo "page $i the same"; done
cmp a.out b.out && echo "standard output the same"
grep -v '^%%' b.err | cmp a.err - && echo "error output the same but the table"
cat a.err
# The table: its title, its heading, then rows of calls, inclusive ms,
# self ms, self %, kind and name.
grep -c '^%%Profile of the document: [0-9.]* ms from the first call$' b.err
grep -c '^%% *calls *incl ms *self ms *self% *kind *name$' b.err
awk '/^%% *[0-9]/ && ($4 > $3 + 0.01 || $3 < 0 || $4 < 0) { print "self above inclusive:", $0 }' b.err
for n in q Q cm re f g rg m l h Do; do
  awk -v n="$n" '$1 == "%%" && $6 == "operator" && $7 == n { print n, $2 }' b.err
done
# Procedures are counted by name too: the procedure Q runs for each operator
# Q and once more to close the q the second page leaves open.
awk '$1 == "%%" && $6 == "proc" && $7 == "Q" { print $7, $2 }' b.err
# Without the switch there is no table.
grep -c '^%%' a.err
exit 0
