# The whole job of an empty A4 page at 300 dpi, byte for byte: the PJL
# wrapper, the LIPS job start, the page set-up with the custom paper size,
# the page end with its copy count, the job end. Without PJL the same job
# without the PJL text.
cat >a4.ps <<'PS'
<< /PageSize [595 842] >> setpagedevice showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -dPJL -o pjl.prn a4.ps; echo "PJL: exit $?"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -o plain.prn a4.ps; echo "plain: exit $?"
python3 - <<'PY'
pjl_head = (b'\x1b%-12345X@PJL CJLMODE\n@PJL JOB\n\x1b%-12345X@PJL CJLMODE\n'
            b'@PJL SET RESOLUTION = QUICK\n@PJL SET LPARM : LIPS SW2 = ON\n'
            b'@PJL ENTER LANGUAGE = LIPS\n')
lips = (b'\x1b%@\x1bP41;300;1Jlips4v:2.3.6\x1b\\\x1b[0"p\x1b<\x902yQuillmarker\x9c'
        b'\x9b0q\x9b80;8420;5950p\x9b?1;4;5;6;14l\x9b?2;3;h\x9b11h\x9b?7;300 I'
        b'\x1b[0&}#\x1e!0\x52\x3c1\x1e!13\x1e$\x1e(00\x42\x5a\x3d\x43\x5b\x32\x1e'
        b'I00\x1e}F2\x1e}H1\x1e*0\x1e}M\x43\x4c\x3d\x1e}I1\x1e%\x1e}p\x1e\x9b1v\x0c'
        b'\x900J\x9c')
pjl_tail = (b'\x1b%-12345X@PJL SET LPARM : LIPS SW2 = OFF\n'
            b'\x1b%-12345X\x1b%-12345X@PJL EOJ\n\x1b%-12345X')
for name, want in (('pjl.prn', pjl_head + lips + pjl_tail), ('plain.prn', lips)):
    got = open(name, 'rb').read()
    if got == want:
        print('%s: %d bytes as expected' % (name, len(got)))
    else:
        n = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                 min(len(got), len(want)))
        print('%s differs at byte %d: got %r, expected %r' % (name, n, got[n:n + 20], want[n:n + 20]))
PY
