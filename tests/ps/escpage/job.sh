# The job an empty A4 page makes on epl2050 at 300 dpi, byte for byte (the
# date normalised): the EJL header, the monochrome initialisation, the page
# end and the trailer. Two pages write the header once and a form feed each.
echo '<< /PageSize [595 842] >> setpagedevice showpage' >a4.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r300 -o out.prn a4.ps; echo "exit $?"
sed -E 's|DATE="[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"|DATE="<date>"|' out.prn |
  od -An -c | sed 's/  */ /g'
echo 'showpage showpage' >two.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r300 -o two.prn two.ps; echo "exit $?"
echo "headers $(grep -c '@EJL SJ' two.prn) form feeds $(tr -cd '\f' <two.prn | wc -c)"
