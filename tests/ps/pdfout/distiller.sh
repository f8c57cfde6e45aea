# The distiller operators: only a distiller shows them; numbers reach the
# device without exponents; AlwaysEmbed lists are added to, taken from or
# replaced; the PDFSETTINGS preset yields to a setting on the command line,
# in currentdistillerparams and currentpagedevice; a DSC %%Title fills the
# document information; a bad parameter changes nothing.
run() { "$QM" -q -dNOPAUSE -dBATCH "$@" 2>&1; }
job='systemdict /pdfmark known = { << >> setdistillerparams } stopped { $error /errorname get } { /none } ifelse ='
echo "pgmraw: $(run -sDEVICE=pgmraw -o x.pgm -c "$job" | tr '\n' ' ')"
echo "duzudide: $(run -sDEVICE=duzudide -o x.pdf -c "$job" | tr '\n' ' ')"
run -sDEVICE=duzudide -o nums.pdf -c '[ /Small 0.005 /Neg -0.001 /Zero 0.0 /Quarter 0.25 /Tiny 0.0005 /DOCINFO pdfmark showpage'
grep -a -o '/Small.*' nums.pdf | head -1; grep -a -o '/Neg.*' nums.pdf | head -1
grep -a -o '/Zero.*' nums.pdf | head -1; grep -a -o '/Quarter.*' nums.pdf | head -1
grep -a -o '/Tiny.*' nums.pdf | head -1
run -sDEVICE=duzudide -o x.pdf -c '
/ae { currentdevice mark /.AlwaysEmbed null .dicttomark .getdeviceparams .dicttomark /.AlwaysEmbed get == } def
<< /AlwaysEmbed [/Times-Roman] >> setdistillerparams ae
<< /AlwaysEmbed [true /Helvetica] >> setdistillerparams ae
<< /AlwaysEmbed [false /Times-Roman] >> setdistillerparams ae'
res='currentdistillerparams /ColorImageResolution get =only ( ) print currentpagedevice /ColorImageResolution get ='
echo "screen: $(run -sDEVICE=duzudide -dPDFSETTINGS=/screen -o x.pdf -c "$res")"
echo "screen, 100: $(run -sDEVICE=duzudide -dPDFSETTINGS=/screen -dColorImageResolution=100 -o x.pdf -c "$res")"
run -sDEVICE=duzudide -o x.pdf -c '
<< /ColorImageDict << /QFactor -1 >> /ColorImageResolution 99 >> { setdistillerparams } stopped =
$error /errorname get = $error /command get ==
currentdistillerparams dup /ColorImageDict get /QFactor get =only ( ) print /ColorImageResolution get ='
printf '%%!PS-Adobe-3.0\n%%%%Title: My (nice) doc\n%%%%Creator: me\n%%%%EndComments\nshowpage\n' > dsc.ps
# (PreserveEPSInfo keeps them too.)
for flag in true false; do
    run -sDEVICE=duzudide -dParseDSCCommentsForDocInfo=$flag -dPreserveEPSInfo=$flag -o dsc.pdf dsc.ps
    /usr/bin/python3 -c "
import pikepdf
info = pikepdf.open('dsc.pdf').docinfo
print('ParseDSCCommentsForDocInfo and PreserveEPSInfo $flag:', repr(str(info.get('/Title'))), repr(str(info.get('/Creator'))))"
done
