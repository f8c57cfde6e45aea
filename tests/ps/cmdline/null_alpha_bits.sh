# The null device without a display keeps the alpha bits the command line
# gives (a one-bit device would lower them to 1), through later device
# puts too, and text widths and advances do not depend on them.
for bits in "" "-dTextAlphaBits=4 -dGraphicsAlphaBits=2" "-dTextAlphaBits=2"; do
  "$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE $bits -c "
    /params { currentdevice null .getdeviceparams .dicttomark } def
    params dup /TextAlphaBits get =only ( ) print /GraphicsAlphaBits get =only ( ) print
    << /PageSize [100 100] >> setpagedevice params /TextAlphaBits get =only ( ) print
    /Times-Roman findfont 9.7 scalefont setfont (Hello World) stringwidth pop =only ( ) print
    0 0 moveto (AVAW) show currentpoint pop =" 2>&1
done
