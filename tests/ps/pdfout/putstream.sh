# Named streams of pdfmark: the data that PUT appends (strings and a file)
# is compressed when the stream is closed, Flate or LZW (UseFlateCompression
# false), with ASCII85 when ASCII85EncodePages is set; a stream whose /Filter
# the job set, and one never closed, keep their data as it came; data
# appended inside a form (BP/EP) and between drawing; an encrypted document.
# Read back with pikepdf; qpdf checks each file (and so the form, which
# once took the bytes put while it was open). Errors: data after CLOSE,
# CLOSE twice, PUT to a stream that does not exist.
# The job reads a file of its own: -dNOSAFER.
run() { "$QM" -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=duzudide "$@" 2>&1 | grep -E '^Error'; return "${PIPESTATUS[0]}"; }
printf 'file data, line 1\nfile data, line 2\n' > data.txt
cat > put.ps <<'PS'
[ /_objdef {s1} /type /stream /OBJ pdfmark
[ {s1} (Hello, stream data. Hello, stream data. Hello, stream data.) /PUT pdfmark
[ {s1} << /Kind /Test >> /PUT pdfmark
0 0 100 100 rectfill
[ {s1} (\nSecond part.\n) /PUT pdfmark
[ {s1} (data.txt) (r) file /PUT pdfmark
[ /BBox [0 0 50 50] /_objdef {form} /BP pdfmark
[ {s1} (Written inside a form.) /PUT pdfmark
10 10 20 20 rectfill
[ /EP pdfmark
[ {s1} /CLOSE pdfmark
[ /_objdef {s2} /type /stream /OBJ pdfmark
[ {s2} << /Filter /ASCIIHexDecode >> /PUT pdfmark
[ {s2} (414243>) /PUT pdfmark
[ {s2} /CLOSE pdfmark
[ /_objdef {s3} /type /stream /OBJ pdfmark
[ {s3} (never closed) /PUT pdfmark
[ {Catalog} << /QMOne {s1} /QMTwo {s2} /QMThree {s3} >> /PUT pdfmark
200 200 50 50 rectfill
showpage
PS
cat > show.py <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1], password=sys.argv[2]) if len(sys.argv) > 2 else pikepdf.open(sys.argv[1])
for key in ('/QMOne', '/QMTwo', '/QMThree'):
    s = pdf.Root[key]
    f = s.get('/Filter')
    f = [str(x) for x in f] if isinstance(f, pikepdf.Array) else f if f is None else str(f)
    print(key, 'Filter', f, 'Kind', s.get('/Kind'), 'data', s.read_bytes())
PY
for args in "" "-dUseFlateCompression=false" "-dASCII85EncodePages=true" \
            "-sOwnerPassword=own -sUserPassword=usr -dEncryptionR=3 -dKeyLength=128"; do
  echo "--- ${args:-default}"
  # shellcheck disable=SC2086
  run $args -o out.pdf put.ps; echo "exit: $?"
  pw=; case $args in *Password*) pw=usr ;; esac
  qpdf --password=$pw --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
  # shellcheck disable=SC2086
  /usr/bin/python3 show.py out.pdf $pw
done
echo "--- errors"
for job in "[ {s} (more) /PUT pdfmark" "[ {s} /CLOSE pdfmark" "[ {nosuch} (data) /PUT pdfmark"; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o err.pdf -c "[ /_objdef {s} /type /stream /OBJ pdfmark [ {s} (a) /PUT pdfmark [ {s} /CLOSE pdfmark
    { $job } stopped { \$error /errorname get = } { (no error) = } ifelse showpage" 2>&1
done
