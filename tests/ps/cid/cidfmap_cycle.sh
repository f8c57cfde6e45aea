# A cidfmap whose records /A /B ; /B /A ; form a cycle: start-up reports it
# and stops with undefinedresource.
"$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -I"$CASES/cycle" "$CASES/cidfmap_cycle.ps" > out.txt 2>&1
echo "exit $?"
head -3 out.txt
