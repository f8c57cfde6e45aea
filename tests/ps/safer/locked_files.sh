# The other names a hostile job gives in the default restricted mode: the
# side files of the separation devices, an X window, ICC profiles, the
# screen cache and the files "-c" text opens. Each is refused (or, for a
# profile that is no plain file or too large, fails) within its timeout;
# the command line's own choices still work, and -dNOSAFER still allows the
# job's.
mkdir area
printf 'probe, do not touch\n' > probe.txt
cp probe.txt probe.orig
# Runs qm with a timeout; trace lines lose their source position and the
# directory reads as ".".
run() {
  timeout 20 "$QM" -q -dBATCH -dNOPAUSE "$@" >log 2>&1; rc=$?
  sed -E -e "s|$PWD|.|g" log; rm log
  [ $rc = 0 ] || echo "qm exit $rc"
}
err='{ $error /errorname get = } { (none) = } ifelse'

# Multi-file devices: the separations and planes follow the command line's
# OutputFile; a job's new name, plain or a pipe, is refused.
cat > sep.ps <<EOF
{ << /OutputFile (area/sep%d.tif) >> setpagedevice } stopped $err
{ << /OutputFile (|touch area/sep) >> setpagedevice } stopped $err
{ currentdevice null false mark /OutputFile (area/put.tif) .putdeviceparams } stopped $err
clear 0 0 10 10 rectfill (showpage: ) print { showpage } stopped $err
EOF
# wtscmyk finds no screen files here: its page fails (and leaves no file),
# its names are still locked.
for dev in tiffsep tiffsep1 spotcmyk psdcmyk wtscmyk; do
  echo "-- $dev"
  mkdir out
  run -sDEVICE=$dev -r10 -sOutputFile=out/page.tif sep.ps
  ls out | tr '\n' ' '; echo
  rm -r out
done
rm sep.ps

# A window is the command line's choice too; so is an xcf output profile.
echo "-- WindowID, xcf"
run -sDEVICE=pbmraw -sOutputFile=/dev/null \
  -c "{ /x11 finddevice null false mark /WindowID 1234 .putdeviceparams } stopped $err" \
     "{ /xcf finddevice null false mark /ProfileOut (probe.txt) .putdeviceparams } stopped $err"

# Profiles named by a job pass the file permission check; under -dNOSAFER a
# plain profile loads, while a FIFO, a device and a file over the 64 MB
# limit fail at once.
echo "-- profiles"
run -sDEVICE=pbmraw -sOutputFile=/dev/null -c \
  "(%rom%iccprofiles/default_gray.icc) (r) file pop" \
  "{ << /NamedProfile (probe.txt) >> setuserparams } stopped $err" \
  "{ << /ProofProfile (probe.txt) >> setuserparams } stopped $err" \
  "{ << /DeviceLinkProfile ($PWD/probe.txt) >> setuserparams } stopped $err" \
  "{ << /DeviceNProfile (probe.txt) >> setuserparams } stopped $err" \
  "{ << /OutputICCProfile (probe.txt) >> setpagedevice } stopped $err"
run -dNOSAFER -dNODISPLAY -c \
  "(gray.icc) (w) file (%rom%iccprofiles/default_gray.icc) (r) file 10000 string readstring pop writestring"
mkfifo fifo.icc
truncate -s 65M big.icc
run -dNOSAFER -dNODISPLAY \
  -c "{ << /ProofProfile (fifo.icc) >> setuserparams } stopped $err" \
     "{ << /ProofProfile (/dev/zero) >> setuserparams } stopped $err" \
     "{ << /ProofProfile (area) >> setuserparams } stopped $err" \
     "{ << /ProofProfile (big.icc) >> setuserparams } stopped $err" \
     "{ << /ProofProfile (gray.icc) >> setuserparams } stopped $err" \
     "currentuserparams /ProofProfile get ="
rm fifo.icc big.icc gray.icc

# Screen cache: with well-tempered screens a job's screens reach the cache
# only where the file permissions allow writing.
echo "-- screen cache"
mkdir cache; : > cache/qm_cache
screen='<< /UseWTS true >> setuserparams
  << /HalftoneType 5 /Default << /HalftoneType 1 /Frequency 37 /Angle 17 /SpotFunction { pop }
     /AccurateScreens true >> >> sethalftone 0.5 setgray 0 0 10 10 rectfill showpage'
QM_CACHE_DIR=$PWD/cache/ run -sDEVICE=pbmraw -r100 -sOutputFile=/dev/null -c "$screen"
ls cache | wc -l
QM_CACHE_DIR=$PWD/cache/ run -dDELAYSAFER -sDEVICE=pbmraw -r100 -sOutputFile=/dev/null \
  -c "<< /PermitFileWriting [ ($PWD/cache/*) ] >> setuserparams .locksafe $screen"
[ "$(ls cache | wc -l)" -gt 1 ] && echo "written where permitted"
rm -r cache

# "-c" text is the job's, not a file named on the command line.
echo "-- -c"
libfile="($PWD/probe.txt) .libfile { 100 string readline pop = } { pop (not opened) = } ifelse"
run -dNODISPLAY -c "{ $libfile } stopped $err" "{ (probe.txt) (r) file } stopped $err"
run -dNOSAFER -dNODISPLAY -c "$libfile"

cmp -s probe.txt probe.orig || echo "probe.txt changed"
rm probe.orig
ls -A . area
