# Finding and binding the library. A Driver of dir/name tries name, name.so,
# name.dll and libname.so in dir; a library with the 1.0 entry point but not
# its error number, and the 0.2 pair, binds as 0.2; one with neither pair is
# not used and the device does not open. Only the command line names the
# library: a job that asks for another is refused (invalidaccess) and the
# library is never loaded, in the restricted mode or not.
S=$(dirname "$QM")/opvp
for d in opvp_stub_10 libopvp_stub_10 libopvp_stub_mixed.so libopvp_stub_none.so missing; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/$d" -o log.txt -c showpage >msg 2>&1
  echo "$d: exit $? $(head -1 log.txt 2>/dev/null | cut -d' ' -f1) $(head -1 msg)"
  rm -f log.txt
done
for safer in "" -dNOSAFER; do
  "$QM" -q -dBATCH -dNOPAUSE $safer -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -o log.txt \
    -c "{ << /Driver ($S/libopvp_stub_trap.so) >> setpagedevice } stopped { \$error /errorname get == } if
        currentdevice getdeviceprops >> /Driver get (trap) search { pop pop pop (trap named) } { pop (stub named) } ifelse = showpage"
  echo "[$safer] exit $?, trap loaded: $([ -e opvp_trap_loaded ] && echo yes || echo no)"
done
# The same Driver again is no change and is accepted.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -o log.txt \
  -c "<< /Driver ($S/libopvp_stub_10.so) >> setpagedevice (same accepted) = showpage"
# One OPVP device at a time: a second is refused, the first goes on.
"$QM" -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -o log.txt \
  -c "/oprp finddevice { setdevice } stopped { (second: ) print \$error /errorname get == } if
      currentdevice .devicename == showpage"
echo "first: $(grep -c '^OpenPrinter' log.txt) open, $(grep -c '^EndPage' log.txt) page, $(tail -1 log.txt)"
# A library without StartJob opens.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -sModel=off=2 -o log.txt -c showpage
echo "no StartJob: exit $? $(grep -c '^StartJob' log.txt) $(grep -c '^EndPage' log.txt)"
