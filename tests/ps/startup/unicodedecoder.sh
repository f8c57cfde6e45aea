# The Unicode decoder installed at the end of start-up: fonts decode glyph
# names through the Unicode Decoding resource when the device wants ToUnicode
# maps (the PDF writer; a raster device, which does not say) or ProvideUnicode
# is set, and not otherwise (ps2write says it wants none). What the decoder
# gives is read back from the ToUnicode map of a Type 3 font whose glyphs
# carry names only (Aacute, germandbls), written by the PDF writer after the
# job switched to it. A resource directory without the Decoding resource
# gives a warning (not under -q) and no map. In every case the job's
# FontDirectory is the local one, and a local font is defined with the
# collector off (the directory once stayed global after the resource load).
mkdir -p res/Init && : >res/Init/qm_init.ps
cat >job.ps <<'PS'
(FontDirectory: ) print FontDirectory gcheck { (global) } { (local) } ifelse print
( ) print FontDirectory LocalFontDirectory eq =
/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
  /Encoding 256 array dup 0 1 255 { /.notdef put dup } for pop
    dup 65 /Aacute put dup 66 /germandbls put
  /BuildGlyph { pop pop 1000 0 0 0 800 800 setcachedevice
    100 100 moveto 600 0 rlineto 0 600 rlineto closepath fill }
  /BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec }
>> definefont pop
mark /OutputFile (out.pdf) /duzudide finddevice putdeviceprops setdevice
/T3 50 selectfont 72 600 moveto (AB) show showpage
PS
while read -r name args; do
  rm -f out.pdf
  # shellcheck disable=SC2086
  out=$("$QM" -dNOSAFER -dNOPAUSE -dBATCH -dNOGC $args job.ps 2>&1 | grep -v -e '^Quillmarker' -e '^Copyright' \
        -e 'warranty' -e 'renders them' -e 'report problems'); rc=$?
  map=$(/usr/bin/python3 - <<'PY'
import re
import pikepdf
pdf = pikepdf.open('out.pdf')
maps = []
for _, font in pdf.pages[0].Resources.Font.items():
    data = font.ToUnicode.read_bytes().decode() if '/ToUnicode' in font else ''
    pairs = re.findall(r'<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>', data.split('beginbfchar')[-1]) \
        if 'beginbfchar' in data else []
    maps.append(' '.join('%s->U+%s' % p for p in pairs) or 'no text')
print('; '.join(maps))
PY
)
  echo "$name: ${out//$'\n'/ | } | map: $map"
done <<'CASES'
pdfwriter -q -sDEVICE=duzudide -o first.pdf
raster -q -sDEVICE=pgmraw -o page.pgm
ps2write -q -sDEVICE=ps2write -o out.ps
ps2write_ProvideUnicode -q -sDEVICE=ps2write -dProvideUnicode -o out.ps
ps2write_ProvideUnicode_false -q -sDEVICE=ps2write -dProvideUnicode=false -o out.ps
no_resource -sDEVICE=duzudide -sGenericResourceDir=res/ -o first.pdf
no_resource_quiet -q -sDEVICE=duzudide -sGenericResourceDir=res/ -o first.pdf
CASES
