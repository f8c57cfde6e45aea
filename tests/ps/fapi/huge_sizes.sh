# Times-Roman "I" at sizes far past what FreeType takes, and far below a
# pixel, with show and charpath, through the font API and natively: no
# error, and a tiny page inside the stem is all black (and one beside the
# glyph all white) both ways. The charpath width (in % of the size) is
# printed up to 1e5, where both renderers agree.
for size in 1e-5 1e3 1e5 1e7 1e9; do
  for off in false true; do
    "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=$off -sDEVICE=pbmraw -r72 -g8x8 -sOutputFile=in.pbm -c "
      /Times-Roman findfont $size scalefont setfont
      $size 0.165 mul neg $size 0.3 mul neg translate 0 0 moveto (I) show
      newpath 0 0 moveto (I) false charpath pathbbox pop exch pop exch sub $size div 100 mul round cvi $size 1e5 le { =only ( ) print } { pop } ifelse showpage" \
      || echo "qm failed ($size $off)"
    "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=$off -sDEVICE=pbmraw -r72 -g8x8 -sOutputFile=out.pbm -c "
      /Times-Roman findfont $size scalefont setfont $size 0.5 mul neg 0 translate 0 0 moveto (I) show showpage" \
      || echo "qm failed ($size $off)"
    echo "width% $size DisableFAPI=$off inside=$(tail -c 8 in.pbm | od -An -tx1 | tr -d ' ') beside=$(tail -c 8 out.pbm | od -An -tx1 | tr -d ' ')"
  done
done
