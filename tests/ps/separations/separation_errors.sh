# Separation names come only from a plain output file: a pipe or standard
# output fails the page with rangecheck before anything is written; a
# separation file that cannot be made fails it with invalidfileaccess, and
# the refused page leaves no main output file either.
page() {  # device, output file, page device keys
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$1 "-sOutputFile=$2" -c "<< $3 >> setpagedevice
    { showpage } stopped { (page: ) print \$error /errorname get == } { (page: done) = } ifelse"
}
page spotcmyk '%pipe%cat' ''
page spotcmyk '|cat' ''
page spotcmyk - ''
page devicen '%stdout' '/SeparationColorNames [/A] /PageSpotColors 0'
mkdir out.raws0
page spotcmyk out.raw '/SeparationColorNames [/Orange] /PageSpotColors 1' 2>&1 | sed 's/^Quillmarker [0-9.]*: //'
ls
