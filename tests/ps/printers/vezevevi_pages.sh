# The vezevevi device prints from its parameters alone: a Sun raster check
# file, ESC/P2 raster rows with and without weaving, framed by the job and
# page commands; broken weaves refuse the page instead of hanging.
run() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=vezevevi "$@"; }
hex() { python3 -c 'import sys; print(sys.argv[1] + ":", open(sys.argv[2], "rb").read().hex(" ").upper())' "$@"; }
# cfg merges the dictionary on the stack with the common CMYK settings;
# report prints parameters after the open; try prints a refusal.
cat >lib.ps <<'PS'
/cfg { mark exch {} forall /upColorModel /DeviceCMYK /upComponentBits [1 1 1 1]
       /upRendering /ErrorDiffusion /upFSZeroInit true >> setpagedevice } def
/report { currentdevice null .getdeviceparams >> exch
          { 2 copy get exch =only ( ) print == } forall pop } def
/try { { showpage } stopped { (page refused: ) print $error /errorname get == } if } def
PS

echo "-- SunRaster: RGB 3x2 round trip"
echo '1 0 0 setrgbcolor 0.1 1.1 0.8 0.8 rectfill showpage' >red.ps
echo '<< /upColorModel /DeviceRGB /upComponentBits [1 1 1] /upRendering /ErrorDiffusion
   /upOutputFormat /SunRaster /upFSZeroInit true >> setpagedevice' >rgb.ps
run -r72 -g3x2 -o out.ras rgb.ps red.ps || echo "qm failed"
hex rgb out.ras
rasttopnm out.ras >back.ppm 2>/dev/null
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g3x2 -o ref.ppm red.ps
pamtopnm <ref.ppm | cmp -s - back.ppm && echo "rasttopnm equals ppmraw"

echo "-- SunRaster: four components, one component, a begin-page command"
echo '<< /upOutputFormat /SunRaster >> cfg 0 0 0 1 setcmykcolor 0 1 1 1 rectfill
1 0 0 0 setcmykcolor 1 1 1 1 rectfill showpage' >cmyk.ps
run -r72 -g3x2 -o cmyk.ras lib.ps cmyk.ps && hex cmyk cmyk.ras
cat >gray.ps <<'PS'
<< /upColorModel /DeviceGray /upComponentBits [1] /upRendering /ErrorDiffusion
   /upOutputFormat /SunRaster >> setpagedevice
0 setgray 0 1 1 1 rectfill 9 1 1 1 rectfill showpage
<< /upBeginPageCommand (BP) >> setpagedevice showpage
PS
run -r72 -g10x2 -o 'gray%d.ras' gray.ps && hex gray gray1.ras && hex begin gray2.ras

echo "-- ESC/P2: CMYK with the default commands"
echo '<< /upOutputFormat /EscP2 >> cfg
72 360 div dup scale 0 0 0 1 setcmykcolor 0.1 1.1 15.8 0.8 rectfill showpage
[/upSelectComponentCommands /upWriteComponentCommands /upYMoveCommand] report' >k.ps
run -r360 -g16x2 -o k.prn lib.ps k.ps && hex k k.prn
for f in EscP2 EscP2XY; do
  echo "<< /upOutputFormat /$f /upWeaveXPasses 2 >> cfg try ($f done) =" >x2.ps
  run -r360 -g16x2 -o x2.prn lib.ps x2.ps 2>&1
done

# Fewer output components than rendered ones still give the renderer its
# rows; more get blank rows that print nothing.
for n in 1 5; do
  echo "<< /upOutputFormat /EscP2 /upOutputComponents $n >> cfg
72 360 div dup scale 1 0 0 1 setcmykcolor 0 0 16 2 rectfill showpage" >oc.ps
  run -r360 -g16x2 -o oc.prn lib.ps oc.ps && hex "$n components" oc.prn
done

echo "-- nozzle map: rows chosen by the mask; bad masks, X passes and row counts refused"
for w in "" "/upNozzleMapRowsPerPass 4 /upNozzleMapPatternRepeat 2 /upNozzleMapRowMask [1 2] /upNozzleMapMaskScanOffset [0 0] /upOutputPins 2" \
         "/upNozzleMapRowMask [6]" "/upWeaveXPasses 2" "/upNozzleMapRowsPerPass 100000000"; do
  echo "<< /upOutputFormat /EscNozzleMap $w >> cfg 72 360 div dup scale 1 0 0 1 setcmykcolor
0 0 16 1 rectfill 0 0 0 1 setcmykcolor 0 1 8 1 rectfill try
[/upWriteComponentCommands /upNozzleMapRowMask /upNozzleMapMaskScanOffset] report" >nm.ps
  rm -f nm.prn; run -r360 -g16x2 -o nm.prn lib.ps nm.ps 2>&1; [ -s nm.prn ] && hex map nm.prn
done

echo "-- ESC/P2 begin-page adjustments: unit, page length, top and bottom margins"
echo '<< /upOutputFormat /EscP2 /upMargins [0 36 0 72] /upAdjustPageLengthCommand true
   /upAdjustTopMarginCommand true /upAdjustBottomMarginCommand true
   /upBeginPageCommand (\033\(U\001\000\012\033\(C\002\000\000\000\033\(c\004\000\000\000\000\000) >> cfg
showpage [/upBeginPageCommand] report' >adj.ps
run -r360 -g16x720 -o /dev/null lib.ps adj.ps

echo "-- weave parameters after open"
for w in "/upWeaveXPasses 2 /upWeaveYPasses 1 /upOutputPins 8" \
         "/upWeaveYPasses 4 /upOutputPins 32" "/upOutputPins 8 /upOutputBuffers 5"; do
  echo "<< /upOutputFormat /EscP2XY $w >> cfg [/upWeaveYFeeds /upWeaveXStarts /upOutputBuffers] report" >wv.ps
  echo "$w:"; run -r360 -g16x8 -o /dev/null lib.ps wv.ps 2>&1
done

echo "-- broken weaves refuse the page"
for w in "/upOutputPins 8 /upWeaveInitialYFeeds [1] /upWeaveInitialPins [9]" \
         "/upOutputPins 8 /upWeavePasses 2 /upWeaveYFeeds [0 0]" \
         "/upOutputPins 8 /upWeavePasses 2 /upWeaveYFeeds [8 -1]" \
         "/upOutputPins 8 /upWeaveYFeeds [8] /upWeaveInitialScan 4 /upWeaveInitialYFeeds [0 0] /upWeaveInitialPins [8 8]" \
         "/upOutputPins 8 /upWeaveYFeeds [8] /upWeaveInitialScan 4" \
         "/upWeaveXPasses 2 /upWeaveXStarts [5 0] /upWeaveYFeeds [0 8]" \
         "/upOutputPins 100000000" "/upWeavePasses 100000000" "/upWeaveYOffset -100"; do
  echo "<< /upOutputFormat /EscP2XY $w >> cfg try" >bad.ps
  echo "$w:"; run -r360 -g16x8 -o bad.prn lib.ps bad.ps 2>&1
done

echo "-- woven pages read back equal the page's rendering"
cat >page.ps <<'PS'
/page { 72 360 div dup scale
  0 0 0 1 setcmykcolor /Helvetica findfont 30 scalefont setfont 4 70 moveto (Weave) show
  1 0 0 0 setcmykcolor 2 60 90 1.5 rectfill 0 1 0 0 setcmykcolor 10 40 3 30 rectfill
  0 0 1 0 setcmykcolor 20 20 60 4 rectfill 0.5 0.5 0 0 setcmykcolor 50 5 30 50 rectfill
  showpage } def
PS
for w in "/SunRaster" "/EscP2" "/EscP2 /upOutputPins 32 /upWeaveYPasses 4" \
         "/EscP2XY /upOutputPins 16 /upWeaveYPasses 2 /upWeaveXPasses 2" \
         "/EscP2 /upOutputPins 8 /upWeaveYPasses 3 /upWeaveYOffset 5"; do
  echo "<< /upOutputFormat $w >> cfg page" >w.ps
  run -r360 -g100x90 -o w.out lib.ps page.ps w.ps || echo "qm failed: $w"
  python3 - "$CASES" "$w" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from escp2_decode import decode
w, h = 100, 90
data = open("w.out", "rb").read()
if sys.argv[2] == "/SunRaster":
    assert data[:4] == bytes.fromhex("59a66a95") and len(data) == 32 + 48 + 100 * 90
    px = data[80:]
    ink = {0: 0, 1: 2, 2: 1, 3: 4}      # component k = colour-map entry k: K C M Y
    ref = {v: [bytearray(13) for _ in range(h)] for v in ink.values()}
    for y in range(h):
        for x in range(w):
            for k, i in ink.items():
                if px[y * w + x] >> k & 1:
                    ref[i][y][x // 8] |= 0x80 >> (x % 8)
    open("ref.txt", "w").write(repr(ref))
    print("reference inked", sum(bin(b).count("1") for r in ref.values() for l in r for b in l) > 2000)
else:
    ref = eval(open("ref.txt").read())
    got = decode(data, w, h)
    # With a Y offset the page starts that many lines down the paper.
    args = sys.argv[2].split()
    ofs = int(args[args.index("/upWeaveYOffset") + 1]) if "/upWeaveYOffset" in args else 0
    bad = sum(bin(a ^ b).count("1") for k in ref for la, lb in zip(ref[k], got[k][ofs:])
              for a, b in zip(la, lb))
    bad += sum(any(l) for k in got for l in got[k][:ofs])
    print(sys.argv[2], "differing dots", bad)
PY
done

echo "-- framing"
cat >frame.ps <<'PS'
<< /upOutputFormat /SunRaster /upColorModel /DeviceGray /upComponentBits [1]
   /upRendering /ErrorDiffusion /upBeginJobCommand (<job>) /upEndJobCommand (</job>)
   /upBeginPageCommand (<page>) /upEndPageCommand (</page>) >> setpagedevice
showpage showpage
PS
python3 -c 'print(open("frame.ps").read().replace("showpage showpage", ""))' >frame1.ps
run -r72 -g8x1 -o two.prn frame.ps && hex two two.prn
run -r72 -g8x1 -o 'f%d.prn' frame.ps && hex f1 f1.prn && hex f2 f2.prn
# A page cut short: the abort command, or the end-page command without one
# (the job then stays open and ends at close). Written to a pipe, which is
# kept whatever the page's end.
for a in "" "/upAbortCommand (<abort>)"; do
  echo "<< /upOutputAborted true $a >> setpagedevice try" >ab.ps
  run -r72 -g8x4 -o - frame1.ps lib.ps ab.ps 2>/dev/null | python3 -c 'import sys; print("aborted:", sys.stdin.buffer.read())'
done
run -r72 -g8x1 -o /dev/full lib.ps frame1.ps -c try 2>&1 | grep -v "^\*\*\*\*"
