# A font assembled by t1asm as PFA (hexadecimal eexec section) and as PFB
# (binary record): both sections decode to the same plain text, and running
# either file defines the same font.
t1asm -a "$CASES/tfont.t1" font.pfa
t1asm -b "$CASES/tfont.t1" font.pfb
cat >fonts.ps <<'PS'
/eexecdict << /seed 55665 /eexec true >> def
% Reads up to the line "currentfile eexec" and returns the file.
/toeexec { { dup 200 string readline not { pop exit } if (currentfile eexec) eq { exit } if } loop } def
% The binary record through PFBDecode (as binary, and as hexadecimal), and
% the section of the PFA; the plain text ends with "closefile".
/b (font.pfb) (r) file false /PFBDecode filter toeexec eexecdict /eexecDecode filter
   4000 string readstring pop def
/n b (closefile) search { length 9 add exch pop exch pop } { (no closefile) = quit } ifelse def
/b b 0 n getinterval def
b 0 12 getinterval =
/h (font.pfb) (r) file true /PFBDecode filter toeexec eexecdict /eexecDecode filter
   n string readstring pop def
/a (font.pfa) (r) file toeexec eexecdict /eexecDecode filter n string readstring pop def
a b eq = h b eq =
% lenIV 0 keeps the first 4 bytes.
/z (font.pfa) (r) file toeexec << /seed 55665 /eexec true /lenIV 0 >> /eexecDecode filter
   n 4 add string readstring pop def
z length n 4 add eq = z 4 n getinterval b eq =
% Both files define the same font: their full printed forms are compared.
(font.pfa) run userdict /.loadedfont get /fa exch def
(font.pfb) (r) file true /PFBDecode filter cvx exec userdict /.loadedfont get /fb exch def
fa /FontName get = fa /Private get /Subrs get length = fa /CharStrings get length =
(a.txt) (w) file dup fa write=== closefile (b.txt) (w) file dup fb write=== closefile
fa /CharStrings get /A get length =
countdictstack =
% definefont makes a Type 1 font of each, entered in FontDirectory.
/QMA fa definefont /QMB fb definefont
2 copy /FID known exch /FID known and =
2 copy /FontType get exch /FontType get eq =
/CharStrings get /A get exch /CharStrings get /A get eq =
FontDirectory /QMA known FontDirectory /QMB known and =
PS
"$QM" -q -dBATCH -dNOPAUSE -dNODISPLAY -dNOSAFER fonts.ps
cmp a.txt b.txt && echo the two fonts print the same
grep -c CharStrings a.txt
