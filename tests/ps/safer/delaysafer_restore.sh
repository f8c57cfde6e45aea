# The delayed restricted mode as a job sets it up: save, its own output file,
# .setsafe, restore. The restore works (the locked device keeps the output
# file it was given; the restored page device's name is not asked of it),
# and the restricted mode stays on: files cannot be opened, the output file
# cannot be changed, the page goes to the file set before .setsafe, and no
# other file appears.
mkdir out
cat > job.ps <<'PS'
save
<< /OutputFile (out/job.pgm) >> setpagedevice
.setsafe
restore
(restored) =
SAFETY /safe get =
currentdevice null .getdeviceparams .dicttomark /OutputFile get =
{ (out/probe) (w) file } stopped = 
{ << /OutputFile (out/other.pgm) >> setpagedevice } stopped =
{ << /PageSize [100 100] >> setpagedevice } stopped =
newpath 0 0 moveto 100 100 lineto 10 setlinewidth stroke showpage
PS
"$QM" -q -dDELAYSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=out/first.pgm job.ps 2>&1
echo "exit $?"
ls out
head -c 2 out/job.pgm; echo
sed -n 3p out/job.pgm  # the size the job asked for after the restore
