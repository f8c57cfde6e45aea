# Font maps of Type 3 font files: loading and its messages, aliases,
# substitution, alias loops, procedures, includes, damaged maps, font-path
# scanning and the restricted file mode. The VM figures of the loading
# message vary with the build; they are shown as N.
t3font() {   # FONTNAME FILE [extra PostScript before definefont]
  cat >"$2" <<PS
%!PS-AdobeFont-1.0: $1
/$1 10 dict begin
  /FontType 3 def /FontName /$1 def
  /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 500 700] def
  /Encoding StandardEncoding def
  /BuildChar { pop pop 600 0 0 0 500 700 setcachedevice 0 0 500 700 rectfill } def
  $3
currentdict end definefont pop
PS
}
run() { "$QM" -P -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER "$@" 2>&1 | sed -E 's/[0-9]+ bytes of VM/N bytes of VM/; /^Quillmarker [0-9]/,/its authors\.$/d'; }
t3font Foo foo.ps
t3font Palatino-Bold pal.ps
t3font OtherReal other.ps
t3font Courier cour.ps
printf '%s\n' '% aliases, files, procedures, an include and ignored tokens' \
  '/Foo (foo.ps) ;' '/Courier (cour.ps) ;' '/Alias1 /Foo ignored 1 2 (tokens) ;' \
  '/Palatino-Bold (pal.ps) ;' '/Other (other.ps) ;' \
  '/A /B ;' '/B /A ;' '/Missing (nofile.ps) ;' \
  '/ProcFont { /ProcFont << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /Encoding StandardEncoding /BuildChar { pop pop } >> definefont pop } ;' \
  '(sub.map) .runlibfile ;' '/Twice (first.ps) ;' '/Twice (foo.ps) ;' >main.map
printf '%s\n' '/Included /Foo ;' '(more.map) run ;' >sub.map
printf '/More /Foo ;\n\032\n/AfterEOF /Foo ;\n' >more.map
printf '/Foo (cour.ps) ;\n/Missing (other.ps) ;\n' >second.map
: >empty.map
echo "-- loading, aliases and the Using message"
run -sFONTMAP=main.map -c '/Foo findfont /FontName get = /Alias1 findfont dup /FontName get = /.Alias get =
  /Other findfont /FontName get = /ProcFont findfont /FontType get =
  /Foo findfont /PathLoad get = count ='
echo "-- the same quietly"
run -q -sFONTMAP=main.map -c '/Alias1 findfont /FontName get = /Other findfont /FontName get ='
echo "-- substitution, long and short messages"
run -q -sFONTMAP=main.map -c '/Garamond-Bold findfont /FontName get ='
run -sFONTMAP=main.map -c '/Garamond-Bold findfont dup /FontName get = /.Alias get ='
run -dSHORTERRORS -sFONTMAP=main.map -c '/Garamond-Bold findfont /FontName get ='
echo "-- SUBSTFONT: every missing font is that font, without an alias"
run -sSUBSTFONT=Foo -sFONTMAP=main.map -c '/Nope findfont /FontName get = FontDirectory /Nope known ='
echo "-- no default font"
run -sFONTMAP=empty.map -c '{ /Nope findfont } stopped = $error /errorname get = count ='
echo "-- an alias loop"
run -sFONTMAP=main.map -c '{ /A findfont } stopped = $error /errorname get = count ='
echo "-- a missing file falls through to substitution"
run -q -sFONTMAP=main.map -c '/Missing findfont /FontName get ='
echo "-- the map's contents: includes, ;, code 26, a later entry replacing an earlier one"
run -q -sFONTMAP=main.map -c 'Fontmap /Included get == Fontmap /More get == Fontmap /AfterEOF known =
  Fontmap /Twice get == Fontmap /Alias1 get =='
echo "-- two maps: a later file's entry is tried after the earlier one"
run -sFONTMAP=main.map:second.map -c 'Fontmap /Foo get == /Foo findfont /FontName get =
  Fontmap /Missing get == /Missing findfont /FontName get ='
echo "-- damaged maps end the run"
for m in '/NoValue' '/Bad 42 ;' '/Open (foo.ps)' ; do
  printf '%s\n' "$m" >bad.map
  run -q -sFONTMAP=bad.map -c '(not reached) ='
done
"$QM" -P -q -dNODISPLAY -dBATCH -sFONTMAP=bad.map -c quit >/dev/null 2>&1; echo "exit status $?"
echo "-- a FONTMAP file that is not there"
run -q -sFONTMAP=nomap -c '(not reached) =' | head -1
echo "-- font-path scanning"
mkdir fdir
t3font Scanned fdir/scanned.pfa
t3font Skipped fdir/skipped.txt
echo 'not a font' >fdir/readme
t3font Foo fdir/foo.ps
run -sFONTMAP=main.map -sFONTPATH=fdir -c 'Fontmap /Scanned known = /Scanned findfont /FontName get =
  Fontmap /Skipped known = Fontmap /Foo get length = FONTPATH =='
echo "-- QM_FONTPATH, and NOFONTPATH turning it off"
QM_FONTPATH=fdir run -q -sFONTMAP=main.map -c '/Scanned findfont /FontName get ='
QM_FONTPATH=fdir run -q -dNOFONTPATH -sFONTMAP=main.map -c '/Scanned findfont /FontName get = FONTPATH =='
echo "-- SAFER: a font on the font path may not read other files"
mkdir evil
t3font Evil evil/evil.pfa '(/etc/passwd) (r) file pop'
"$QM" -P -q -dNODISPLAY -dBATCH -sFONTMAP=empty.map -sFONTPATH=evil \
  -c '{ /Evil findfont } stopped = $error /errorname get = $error /command get =='
echo "-- FAKEFONTS: stand-ins for the mapped fonts until they are used"
run -q -dFAKEFONTS -sFONTMAP=main.map -c 'FontDirectory /Foo get dup length = /FontType get =
  /Foo findfont 10 scalefont dup /FontMatrix get == setfont currentfont /FontName get ='
echo "-- a 16-bit font name also gets its 8-bit form"
run -q -sFONTMAP=main.map -c '(\000W\000i\000d\000e) (foo.ps) .definefontmap Fontmap /Wide get 0 get length =
  /Wide findfont /FontName get ='
echo "-- DISKFONTS keeps a handle on the font file"
run -q -dDISKFONTS -sFONTMAP=main.map -c '/Foo findfont /FontFile get type = FontFileDirectory /Foo known ='
echo "-- NOPLATFONTS marks fonts as not to be replaced by the platform's"
run -q -dNOPLATFONTS -sFONTMAP=main.map -c '/Foo findfont /ExactSize get ='
echo "-- peeking into a PFB file"
t1asm -b "$CASES/../eexec/tfont.t1" t.pfb
run -q -sFONTMAP=empty.map -c '(t.pfb) (r) file .findfontname = = (t.pfb) (r) file /FontType .findfontvalue = ='
