# With a file per page (a page number in OutputFile) each file is a job of
# its own: prelude, session, its page and trailer; copies are files too.
cat >p.ps <<'PS'
0 0 20 20 rectfill showpage
<< /NumCopies 2 >> setpagedevice 0.5 setgray 0 0 10 10 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5gray -r72 -g40x30 -sOutputFile=p%d.prn p.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - p*.prn <<'PY'
import sys
import pclxl
for name in sorted(sys.argv[1:]):
    job = pclxl.read(open(name, 'rb').read())
    gray = pclxl.page_gray(job['pages'][0])
    print('%s: %d PJL lines, %d page, operators %s, bottom left %d' % (
        name, len(job['pjl']), len(job['pages']), ' '.join('%02X' % o.code for o in job['ops']
                                                            if o.code in (0x41, 0x43, 0x44, 0x42)),
        gray[-40]))
PY
