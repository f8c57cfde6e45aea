# Nested composite fonts that name the same descendants are scaled once per
# matrix: each level below holds W composite fonts that all name the W fonts
# of the level below, each level defined with FontMatrix [2 0 0 2 0 0].
# Scaling every copy on its own path grew with W to the fourth power (W = 64
# at 3 levels took over a gigabyte and ended in VMerror); the cases have 20
# seconds each.
# - "scaled": the FontMatrix of the top font and of the first descendant at
#   each level after `12 scalefont`, and its ScaleMatrix: each level's matrix
#   is its own times everything applied above it.
# - "shared": two fonts of level 3 defined with the same matrix hold the same
#   scaled descendant (eq); two makefonts of one composite font give two new
#   fonts, whose descendants are shared; a descendant is not its original.
# - "pixels": a string shown through 4 levels (every level's font number 1,
#   a FontType 3 leaf) inks exactly what the leaf font scaled by the product
#   of the matrices inks, read back from the PGM files.
# - "dag": composite fonts that name each other at several depths (and the
#   same font twice in one FDepVector), defined with various matrices and
#   scaled by more: every descendant that show can reach (4 levels below
#   the top) has its original's FontMatrix times its parent's; the count of
#   such descendants checked and of those that differ.
# - "restore": nested fonts made and scaled inside save/restore, in local
#   and in global VM, ten times over, then again after the restore: the
#   cache keeps no font a restore freed (the sanitizers watch this).
nest='
/F0 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
  /Encoding StandardEncoding
  /BuildChar { exch pop 32 sub 100 mul 1000 0 setcharwidth 0 0 3 -1 roll 200 add 500 rectfill }
>> definefont pop
/nest { % W depth nest font  (the top font, FontMatrix [1 0 0 1 0 0])
  /d exch def /w exch def
  /enc [ 0 1 w 1 sub { } for ] def
  /level [ w { /F0 findfont } repeat ] def
  d { /level [ w { /X << /FontType 0 /FontMatrix [2 0 0 2 0 0] /FMapType 2
       /Encoding enc /FDepVector level >> definefont } repeat ] def } repeat
  /X << /FontType 0 /FontMatrix [1 0 0 1 0 0] /FMapType 2 /Encoding enc
        /FDepVector level >> definefont
} def
/fm { /FontMatrix get { 100 mul round 100 div } forall 6 array astore } def
'
run() { # name, device switches, PostScript
  printf '%s\n%s\n' "$nest" "$3" >"$1.ps"
  if ! timeout 20 "$QM" -q -dBATCH -dNOPAUSE $2 "$1.ps" >"$1.txt" 2>&1; then
    echo "$1: failed or timed out"; sed -n 1,5p "$1.txt"; return
  fi
  sed "s/^/$1: /" "$1.txt"
}
run scaled -dNODISPLAY '
/top 64 3 nest 12 scalefont def
top fm ==
top /FDepVector get 0 get dup fm == /ScaleMatrix get ==
top /FDepVector get 63 get /FDepVector get 5 get fm ==
top /FDepVector get 1 get /FDepVector get 2 get /FDepVector get 3 get dup fm ==
  /FDepVector get 0 get /FontType get ==
'
run shared -dNODISPLAY '
/top 64 3 nest def
/L3 top /FDepVector get def
L3 0 get /FDepVector get 0 get L3 1 get /FDepVector get 0 get eq ==
L3 0 get /FDepVector get 0 get dup fm == /OrigFont get fm ==
/a top [3 0 0 3 0 0] makefont def /b top [3 0 0 3 0 0] makefont def
a b eq == a /FID get b /FID get eq ==
a /FDepVector get 0 get b /FDepVector get 0 get eq ==
a /FDepVector get 0 get top /FDepVector get 0 get eq ==
a /FDepVector get 0 get fm ==
'
run composite "-sDEVICE=pgmraw -r72 -g200x120 -sOutputFile=composite.pgm" '
/top 16 3 nest 5 scalefont setfont 10 10 moveto <0101010123> show showpage
'
run direct "-sDEVICE=pgmraw -r72 -g200x120 -sOutputFile=direct.pgm" '
/F0 findfont 40 scalefont setfont 10 10 moveto (#) show showpage
'
if cmp -s composite.pgm direct.pgm; then echo "pixels: the same"; else echo "pixels: differ"; fi
PYTHONPATH="$CASES/../../tools" python3 - composite.pgm <<'PY'
import os, sys
from pgm import read_pgm
if not os.path.exists(sys.argv[1]):
    print('pixels: no page'); sys.exit()
w, h, px = read_pgm(sys.argv[1])
ink = [(x, y) for y in range(h) for x in range(w) if px[y * w + x] < 128]
xs = [x for x, _ in ink]; ys = [h - 1 - y for _, y in ink]
print('pixels: ink x %d-%d y %d-%d' % (min(xs), max(xs), min(ys), max(ys)) if ink else 'pixels: none')
PY
run dag -dNODISPLAY '
/mk { % fdep matrix mk font
  /m exch def /v exch def
  /X << /FontType 0 /FontMatrix m /FMapType 2 /Encoding [ 0 1 v length 1 sub { } for ]
        /FDepVector v >> definefont } def
/b /F0 findfont def
/a1 [b b] [2 0 0 2 0 0] mk def
/a2 [b a1] [1 0 0.5 1 0 0] mk def
/a3 [a1 a2 a1 b] [3 0 0 3 1 0] mk def
/a4 [a3 a2 a1] [1 0 0 1 0 0] mk def
/a5 [a4 a3 a4] [0.5 0 0 2 0 0] mk def
/a6 [a5 a1 a4] [1 0 0 1 0 0] mk def
/a7 [a6 a6 a2] [2 0 0 2 0 0] mk def
/r3 { { 1000 mul round 1000 div } forall 6 array astore } def
/checked 0 def /wrong 0 def
/cmp { % a b -> (some element differs: wrong += 1)
  true 0 1 5 { 3 index 1 index get 3 index 3 -1 roll get ne { pop false exit } if } for
  not { /wrong wrong 1 add def } if pop pop } def
/walk { % font depth walk -
  1 index /FontType get 0 eq 1 index 4 lt and {
    1 index /FDepVector get {
      dup /FontType get 0 eq {
        dup /OrigFont get /FontMatrix get 3 index /FontMatrix get matrix concatmatrix r3
        1 index /FontMatrix get r3 cmp /checked checked 1 add def
      } if
      1 index 1 add walk
    } forall
  } if pop pop
} def
a7 0 walk
a7 [1 0 0 3 0 0] makefont 0 walk
a6 7 scalefont dup 0 walk [1 1 0 1 0 0] makefont 0 walk
a5 [2 0 0 2 0 0] makefont 0 walk
checked == wrong ==
'
run restore -dNODISPLAY '
10 {
  save
  /top 16 3 nest 12 scalefont def
  true setglobal /gtop 8 3 nest 7 scalefont def false setglobal
  top /FDepVector get 0 get /FDepVector get 0 get fm pop
  restore
} repeat
/top 16 3 nest 12 scalefont def
top /FDepVector get 0 get /FDepVector get 0 get fm ==
true setglobal /gtop 8 3 nest 7 scalefont def false setglobal
gtop /FDepVector get 7 get /FDepVector get 7 get fm ==
(done) =
'
