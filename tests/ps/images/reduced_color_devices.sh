# The pages of reduced_color.ps on devices of other depths (8-bit gray,
# 32-bit CMYK): the digest of each device's pages.
for dev in pgmraw pam; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=$dev -g40x30 -r72 -sOutputFile=$dev.%d "$CASES/reduced_color.ps"
  printf '%s ' $dev; cat $dev.* | md5sum | cut -d' ' -f1
done
