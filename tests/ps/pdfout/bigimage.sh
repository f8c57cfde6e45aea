# A 20000 x 20000 gray image on the PDF writer streams through to its
# XObject: the job's peak memory stays within 64 MB of a 200 x 200 one's,
# and the image is written whole.
cat > image.ps <<'PS'
/n where { pop } { /n 200 def } ifelse
/row n string def
gsave 200 200 scale n n 8 [n 0 0 n neg 0 n] { row } image grestore showpage
PS
/usr/bin/python3 - "$QM" <<'PY'
import resource, subprocess, sys
def peak(n):
    # A child's peak resident size, in KiB; each size runs in its own child.
    code = ('import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); '
            'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)')
    out = subprocess.run([sys.executable, '-c', code, sys.argv[1], '-q', '-dNOPAUSE', '-dBATCH',
                          '-sDEVICE=duzudide', '-r72', '-dn=%d' % n, '-o', 'image%d.pdf' % n,
                          'image.ps'], check=True, capture_output=True, text=True)
    return int(out.stdout.split()[-1])
small, big = peak(200), peak(20000)
print('peak memory added by the large image under 64 MB:', big - small < 64 * 1024)
PY
pdfimages -list image20000.pdf | awk 'NR > 2 { print $3, $4 "x" $5, $6, $8, $9 }'
qpdf --check image20000.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
