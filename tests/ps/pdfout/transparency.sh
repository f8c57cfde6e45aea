# Transparency at 1.4: the group begun before any mark is the page's /Group
# (no "Do"); a knockout group inside an isolated one is a Form whose /Group
# has /K true, inside the outer group's form; a luminosity mask over an RGB
# backdrop is /S /Luminosity with three /BC reals and reaches the next marks
# through /SMask in their ExtGState; 0.5 .setopacityalpha writes /CA and
# /ca 0.5. At 1.3 and for PDF/A nothing of it is written and the
# compositor's rendering is. Direct pages are rendered through the
# compositing device (push.ps), as a page that uses transparency is.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false "$@" 2>&1; }
cat > push.ps <<'PS'
0 .pushpdf14devicefilter
/showpage { .poppdf14devicefilter showpage } bind def
PS
run -r72 -o tr.pdf "$CASES/transparency.ps"
qpdf --check tr.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 - tr.pdf <<'PY'
import sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
def group(g):
    return ' '.join('%s %s' % (k, g[k]) for k in sorted(g.keys()))
print('page group:', group(page.Group))
content = page.Contents.read_bytes().decode('latin-1').split('\n')
print('page:', ' | '.join(l for l in content if l.endswith((' Do', ' gs'))))
res = page.Resources
for name in sorted(res.XObject.keys()):
    form = res.XObject[name]
    inner = form.read_bytes().decode('latin-1').split('\n')
    print(name, 'form group:', group(form.Group), 'BBox', [float(x) for x in form.BBox],
          '| uses:', ' '.join(l for l in inner if l.endswith(' Do')))
    if '/Resources' in form and '/XObject' in form.Resources:
        for n2, f2 in form.Resources.XObject.items():
            print('  inside', name, 'form group:', group(f2.Group))
            for k2, g in f2.Resources.ExtGState.items():
                print('  its ExtGState:', {str(k): str(v) for k, v in g.items()})
for name in sorted(res.ExtGState.keys()):
    g = res.ExtGState[name]
    if '/SMask' in g:
        sm = g.SMask
        print(name, 'SMask:', sm if isinstance(sm, pikepdf.Name) else
              '/S %s /BC %s, /G a form: %s' % (sm.S, [float(x) for x in sm.BC], sm.G.Subtype))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm push.ps "$CASES/transparency.ps" 2>&1
pdftoppm -r 72 -aa no -aaVector no -singlefile tr.pdf poppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler.ppm direct.ppm)"
for opt in -dCompatibilityLevel=1.3 -dPDFA=true; do
  run -r72 $opt -o low.pdf push.ps "$CASES/transparency.ps"
  pdftoppm -r 72 -aa no -aaVector no -singlefile low.pdf low
  echo "$opt: groups, masks, alpha $(grep -a -c 'Group\|SMask\|/ca' low.pdf);" \
       "pdftoppm: $(python3 "$CASES/pixcmp.py" near low.ppm direct.ppm)"
done
