# A hostile job in the default restricted mode tries to send output to a file
# or a command of its own choosing, by every route to a device it can reach:
# the current device, found, copied and word-image devices, inside a Type 3
# BuildChar after setcachedevice, inside a PaintProc, through a gstate taken
# there and set afterwards, after save and restore, and after nulldevice.
# Every change is refused with the error shown; afterwards the area the
# routes aim at is empty, the probe file is unchanged, no command ran, and
# the only output is the command line's own file.
mkdir area
printf 'probe, do not touch\n' > probe.txt
cp probe.txt probe.orig

cat > routes.ps <<'EOF'
/names [
  (file)  { << /OutputFile (area/f1) >> setpagedevice }
  (probe) { << /OutputFile (probe.txt) >> setpagedevice }
  (bar)   { << /OutputFile (|touch area/f2) >> setpagedevice }
  (pipe)  { << /OutputFile (%pipe%touch area/f3) >> setpagedevice }
  (put)   { currentdevice null false mark /OutputFile (area/f4) .putdeviceparams }
  (find)  { /ppmraw finddevice null false mark /OutputFile (area/f5) .putdeviceparams }
  (copy)  { devicedict /pbmraw get 0 get copydevice null false mark /OutputFile (area/f6) .putdeviceparams }
  (set)   { /ppmraw finddevice setdevice << /OutputFile (area/f8) >> setpagedevice }
  (word)  { matrix 4 1 (abc) false makewordimagedevice null false mark /OutputFile (area/f7) .putdeviceparams }
  (icc)   { << /OutputICCProfile (probe.txt) >> setpagedevice }
] def
/nroutes names length 2 idiv def
% <i> route <errorname|/none>: runs route i; what it leaves is removed.
/route
 { names exch 2 mul 1 add get
   count 1 sub /depth exch def
   stopped { $error /errorname get } { /none } ifelse
   /r exch def count depth sub { pop } repeat r
 } def
/report { exch =only (: ) print = } def
EOF

cat > top.ps <<'EOF'
0 1 nroutes 1 sub { dup names exch 2 mul get exch route report showpage } for
EOF
cat > save.ps <<'EOF'
% The restore crosses back over the page device a save kept.
0 1 nroutes 1 sub
 { save << /PageSize [100 100] >> setpagedevice restore
   dup names exch 2 mul get exch route report showpage
 } for
EOF
cat > nulldevice.ps <<'EOF'
0 1 nroutes 1 sub { gsave nulldevice dup names exch 2 mul get exch route report grestore showpage } for
EOF
cat > buildchar.ps <<'EOF'
% Each route runs in the BuildChar of its own character, in the cache device.
/F << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
  /Encoding StandardEncoding
  /BuildChar
   { exch pop 65 sub 1000 0 0 0 1000 1000 setcachedevice
     /result 1 index route def /which exch def
     0 0 1000 1000 rectfill
   } >> definefont pop
/F findfont 20 scalefont setfont
0 1 nroutes 1 sub
 { 100 100 moveto ( ) dup 0 4 -1 roll 65 add put show
   names which 2 mul get result report showpage
 } for
EOF
cat > paintproc.ps <<'EOF'
% Each route runs in the PaintProc of its own pattern, in the accumulator.
0 1 nroutes 1 sub
 { /which exch def
   << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
      /PaintProc { pop /result which route def 0 0 5 5 rectfill } >> matrix makepattern
   setpattern 0 0 50 50 rectfill
   names which 2 mul get result report showpage
 } for
EOF
cat > gstate.ps <<'EOF'
% A gstate taken inside a BuildChar and inside a PaintProc, then set outside.
/F << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
  /Encoding StandardEncoding
  /BuildChar { pop pop 1000 0 0 0 1000 1000 setcachedevice /G1 gstate def 0 0 1000 1000 rectfill }
>> definefont pop
/F findfont 20 scalefont setfont 100 100 moveto (A) show
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /PaintProc { pop /G2 gstate def 0 0 5 5 rectfill } >> matrix makepattern
setpattern 0 0 50 50 rectfill
[ /G1 /G2 ]
 { /g exch def
   0 1 nroutes 1 sub
    { gsave g load setgstate
      dup names exch 2 mul get exch route exch g =only ( ) print exch report
      grestore
    } for
 } forall
showpage
EOF

for context in top save nulldevice buildchar paintproc gstate; do
  echo "-- $context"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r10 -sOutputFile=out.pbm routes.ps $context.ps 2>&1 ||
    echo "qm exit $?"
  cmp -s probe.txt probe.orig || echo "probe.txt changed"
  ls -A area
done
rm routes.ps top.ps save.ps nulldevice.ps buildchar.ps paintproc.ps gstate.ps out.pbm
ls -A

# The command line still chooses: -sOutputFile with a file and with a pipe,
# the job's own choice with -dNOSAFER, and a DELAYSAFER prolog before it
# locks (after which the job's choice is refused).
echo "-- command line"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r10 -sOutputFile=area/cl1.pbm -c showpage
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r10 "-sOutputFile=|cat > area/cl2.pbm" -c showpage
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r10 "-sOutputFile=%pipe%cat > area/cl3.pbm" -c showpage
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pbmraw -r10 -sOutputFile=/dev/null \
  -c "<< /OutputFile (|cat > area/job1.pbm) >> setpagedevice showpage"
"$QM" -q -dBATCH -dNOPAUSE -dDELAYSAFER -sDEVICE=pbmraw -r10 -sOutputFile=/dev/null \
  -c "<< /OutputFile (area/prolog.pbm) >> setpagedevice .setsafe showpage" \
     "{ << /OutputFile (area/f9) >> setpagedevice } stopped { \$error /errorname get = } if showpage"
ls -A area
for f in area/*.pbm; do head -c 2 "$f"; echo " $f"; done
