# qm renders ps2write output as it renders the job itself (at most 0.5 %
# of the pixels differ by more than 8 in a channel): both fill rules,
# clips, gray, RGB and CMYK, dashes, text, images, a bitmap Type 3 font, a
# Separation and an Indexed space, a transfer function and a screen; the DSC form at two resolutions, the
# plain form and a PDF input. The prolog with page 2's section alone
# renders as page 2.
cmp_pages() {  # name direct-prefix back-prefix pages
  for p in $(seq 1 "$4"); do
    echo "$1 page $p: $(python3 "$CASES/../pdfout/pixcmp.py" within "$3-$p.ppm" "$2-$p.ppm")"
  done
}
ppm() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw "$@" 2>&1; }
ps2() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write "$@" 2>&1; }
for job in two mixed; do
  ppm -r72 -o $job-direct-%d.ppm "$CASES/$job.ps"
  ps2 -r72 -o $job.ps "$CASES/$job.ps"
  ppm -r72 -o $job-back-%d.ppm $job.ps
done
cmp_pages two two-direct two-back 2
cmp_pages mixed mixed-direct mixed-back 1
# Functions written while the contents are open (transfer, spot function).
ppm -r72 -o transfer-direct-%d.ppm "$CASES/transfer.ps"
ps2 -r72 -dPreserveHalftoneInfo=true -dTransferFunctionInfo=/Preserve -o transfer.ps "$CASES/transfer.ps"
echo "transfer: $(grep -a -c '^/TR [0-9]* 0 R' transfer.ps) /TR, $(grep -a -c '^/HT [0-9]* 0 R' transfer.ps) /HT"
ppm -r72 -o transfer-back-%d.ppm transfer.ps
cmp_pages transfer transfer-direct transfer-back 1
ppm -r150 -o two150-direct-%d.ppm "$CASES/two.ps"
ps2 -r150 -o two150.ps "$CASES/two.ps"
ppm -r150 -o two150-back-%d.ppm two150.ps
cmp_pages "two at 150 dpi" two150-direct two150-back 2
# The settings of the PSL2Printer preset: ASCII85 contents and resources
# flushed at each page end; the file is 7-bit text.
ps2 -r72 -dASCII85EncodePages=true -dMaxViewerMemorySize=8000000 -o a85.ps "$CASES/mixed.ps"
echo "ASCII85: bytes above 127: $(LC_ALL=C grep -a -c -P '[\x80-\xff]' a85.ps)"
ppm -r72 -o a85-%d.ppm a85.ps
cmp_pages ASCII85 mixed-direct a85 1
# The prolog, page 2's section and the trailer.
awk '/^%%Page: 1 1$/ { skip = 1 } /^%%Page: 2 2$/ { skip = 0 } !skip' two.ps > page2.ps
ppm -r72 -o page2-%d.ppm page2.ps
echo "page 2 alone: $(ls page2-*.ppm | wc -l) page, $(python3 "$CASES/../pdfout/pixcmp.py" within page2-1.ppm two-direct-2.ppm)"
# The plain form, with and without compression of the whole file.
ps2 -r72 -dProduceDSC=false -o plain.ps "$CASES/two.ps"
ppm -r72 -o plain-%d.ppm plain.ps
cmp_pages plain two-direct plain 2
ps2 -r72 -dProduceDSC=false -dCompressEntireFile -o whole.ps "$CASES/two.ps"
ppm -r72 -o whole-%d.ppm whole.ps
cmp_pages "compressed as a whole" two-direct whole 2
# A PDF input converted.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o two.pdf "$CASES/two.ps" 2>&1
ppm -r72 -o pdf-direct-%d.ppm two.pdf
ps2 -r72 -o frompdf.ps two.pdf
ppm -r72 -o frompdf-%d.ppm frompdf.ps
echo "from PDF: $(grep -a -c '^%%Page: ' frompdf.ps) pages"
cmp_pages "from PDF" pdf-direct frompdf 2
