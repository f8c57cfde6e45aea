# Generated content streams mutated byte by byte (tests/tools/vecmutants.py,
# a seeded table; its one-page form seeds the PDF fuzz target): every
# mutant gives a page, with the content's messages, and never a crash, a
# hang or an interpreter error.
. "$CASES/lib.sh"
python3 "$CASES/../../tools/vecmutants.py" doc m.pdf 11 60
timeout 120 "$QM" -q -dBATCH -dNOPAUSE -r36 -sDEVICE=pgmraw -sOutputFile=m%02d.pgm m.pdf >out.txt 2>err.txt
echo "exit $?"
echo "pages: $(ls m*.pgm | wc -l)"
echo "interpreter errors: $(grep -a -c -e '^Error:' -e 'Unrecoverable' out.txt err.txt | paste -sd' ')"
echo "content errors reported: $(grep -a -c '^   \*\*\*\* Error' err.txt)"
