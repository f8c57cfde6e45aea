# cif: the symbol is OutputFile up to its first dot, or all of it; a black
# pixel at x 10 of row 0 on a 792-row page is "B4 4 42 3168;", a run that
# reaches the right edge ends the row with its box.
cat >dot.ps <<'PS'
0 setgray 10 791 1 1 rectfill 600 700 12 1 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cif -r72 -sOutputFile=chip.cif dot.ps || echo "qm exit $?"
cat chip.cif
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cif -r72 -sOutputFile=layout dot.ps || echo "qm exit $?"
head -2 layout
