# The font API's map files: FAPIfontmap records become fonts of the Font
# category and FAPIcidfmap records CIDFonts, made from their files by
# FreeType. A relative Path is found under the configuration's FontPath or
# CIDFontPath, an absolute one as it is; a record's FontType may be 42 or 1
# whatever the file; a Decoding names its resource (the CIDFont record is
# checked as made here; cid_maps.sh draws such records). The records are
# listed by resourceforall. The file is
# opened with the read check of `file`: under SAFER the mapped font is
# refused (invalidfileaccess). With DisableFAPI the records are not active.
# Bad records: no Path string (typecheck), a FontType the emulation cannot
# make (invalidfont), a file that is not there (undefinedfilename), and a
# record without FAPI, which stops start-up with a message. The composed
# fonts of a CIDFont record with CSI are listed (its CSI read from a copy).
dv=/usr/share/fonts/truetype/dejavu
cat > conf <<EOF2
/FontPath ($dv)
/CIDFontPath ($dv)
EOF2
cat > fmap <<EOF2
/MapDV << /Path (DejaVuSans.ttf) /FontType 42 /FAPI /FreeType >> ;
/MapDVBold << /Path ($dv/DejaVuSans-Bold.ttf) /FontType 42 /FAPI /FreeType >> ;
/MapT1 << /Path (DejaVuSans.ttf) /FontType 1 /FAPI /FreeType >> ;
/MapLatin1 << /Path (DejaVuSans.ttf) /FontType 42 /FAPI /FreeType /Decoding /Latin1 >> ;
/NoPath << /FontType 42 /FAPI /FreeType >> ;
/BadType << /Path (DejaVuSans.ttf) /FontType 3 /FAPI /FreeType >> ;
/Missing << /Path (nothere.ttf) /FontType 42 /FAPI /FreeType >> ;
EOF2
cat > cmap <<EOF2
/MapCID << /Path (DejaVuSans.ttf) /CIDFontType 2 /FAPI /FreeType /CSI [(Identity) 0] >> ;
EOF2
cat > fonts.ps <<'EOF2'
/MapDV /Font resourcestatus { (MapDV status ) print exch =only ( ) print = } { (MapDV: no status) = } ifelse
(Map*) { =only ( ) print } 20 string /Font resourceforall () =
/width { 100 scalefont setfont 0 0 moveto (I) show currentpoint pop 10 mul round cvi } def
[ /MapDV /MapDVBold /MapT1 ]
 { dup =only ( ) print findfont dup /FAPI .knownget { =only } { (native) print } ifelse
   ( type ) print dup /FontType get =only ( ) print dup /Path get print ( I width ) print width =
 } forall
/MapCID /CIDFont findresource
(MapCID ) print dup /FAPI get =only ( ) print dup /CIDSystemInfo get /Ordering get =only
( type ) print dup /CIDFontType get =only ( ) print /Path get =
/MapLatin1 findfont (MapLatin1 Decoding is the Latin1 resource ) print
dup /Decoding get /Latin1 /Decoding findresource eq =
100 scalefont setfont 0 0 moveto /eacute glyphshow (eacute width ) print currentpoint pop 10 mul round cvi =
[ /NoPath /BadType /Missing ]
 { dup =only (: ) print flush { findfont } stopped { pop $error /errorname get = } { pop (found) = } ifelse flush } forall
EOF2
opts="-q -I. -dNODISPLAY -dBATCH -dNOPAUSE -sFAPIconfig=conf -sFAPIfontmap=fmap -sFAPIcidfmap=cmap"
# resourceforall lists in no fixed order: its line is sorted.
"$QM" $opts -dNOSAFER fonts.ps 2>&1 |
  python3 -c "import sys; L = sys.stdin.read().split('\n'); L[1] = ' '.join(sorted(L[1].split())) + ' '; print('\n'.join(L), end='')"
echo "under SAFER:"
"$QM" $opts -c "/MapDV { findfont } stopped { pop \$error /errorname get = } { pop (found) = } ifelse" 2>&1
echo "with DisableFAPI:"
"$QM" $opts -dNOSAFER -dDisableFAPI -c "/MapDV /Font resourcestatus { pop pop (active) } { (not active) } ifelse =" 2>&1
echo "a TrueType CIDFont record of cidfmap with CSI, listed with its CMaps:"
printf '/TTC << /FileType /TrueType /Path (%s/DejaVuSans.ttf) /CSI [(Identity) 0] >> ;\n' $dv > cidfmap
"$QM" -q -I. -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -c "(TTC*) { =only ( ) print } 30 string /Font resourceforall () =" 2>&1 |
  python3 -c "import sys; print(' '.join(sorted(sys.stdin.read().split())) + ' ')"
echo "a record without FAPI:"
printf '/NoServer << /Path (x.ttf) /FontType 42 >> ;\n' > badmap
"$QM" -q -I. -dNODISPLAY -dBATCH -dNOPAUSE -sFAPIfontmap=badmap -c "(started) =" 2>&1 | head -3
echo "status ${PIPESTATUS[0]}"
