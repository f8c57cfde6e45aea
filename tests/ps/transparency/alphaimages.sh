# Images with alpha as two PDF producers write them: a matplotlib figure of
# an RGBA image (its alpha an SMask) and a reportlab page of an RGBA image
# drawn with mask='auto', each over two colours, against pdftoppm at 72 and
# 150 dpi within the page tolerance of the PDF cases.
tools=$CASES/../../tools
/usr/bin/python3 - matplotlib <<'PY'
import matplotlib
matplotlib.use('pdf')
import matplotlib.pyplot as plt
import numpy as np
h, w = 24, 32
y, x = np.mgrid[0:h, 0:w]
rgba = np.zeros((h, w, 4))
rgba[..., 0] = x / (w - 1)
rgba[..., 1] = y / (h - 1)
rgba[..., 2] = 0.5
rgba[..., 3] = 0.15 + 0.85 * x / (w - 1)
fig = plt.figure(figsize=(2, 1.5))
ax = fig.add_axes([0, 0, 1, 1])
ax.set_axis_off()
ax.add_patch(plt.Rectangle((0, 0), 0.5, 1, color='navy', transform=ax.transAxes))
ax.add_patch(plt.Rectangle((0.5, 0), 0.5, 1, color='gold', transform=ax.transAxes))
ax.imshow(rgba, extent=(0, 1, 0, 1), interpolation='nearest', zorder=2)
ax.set_xlim(0, 1)
ax.set_ylim(0, 1)
fig.savefig('matplotlib.pdf', metadata={'CreationDate': None, 'Creator': None, 'Producer': None})
PY
/usr/bin/python3 - <<'PY'
from PIL import Image
from reportlab.lib.utils import ImageReader
from reportlab.pdfgen import canvas
im = Image.new('RGBA', (32, 24))
for y in range(24):
    for x in range(32):
        im.putpixel((x, y), (255 - 8 * x, 10 * y, 128, min(255, 30 + 7 * x)))
c = canvas.Canvas('reportlab.pdf', pagesize=(144, 108), invariant=1)
c.setFillColorRGB(0, 0, 0.5)
c.rect(0, 0, 72, 108, fill=1, stroke=0)
c.setFillColorRGB(1, 0.8, 0)
c.rect(72, 0, 72, 108, fill=1, stroke=0)
c.drawImage(ImageReader(im), 8, 8, width=128, height=92, mask='auto')
c.showPage()
c.save()
PY
for f in matplotlib reportlab; do
  grep -a -q /SMask $f.pdf && echo "$f: the image has an SMask"
  for r in 72 150; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r$r -sOutputFile=q.ppm $f.pdf
    echo "exit $?"
    pdftoppm -r $r $f.pdf p
    echo "$f $r dpi against pdftoppm: $(python3 "$tools/rastercmp.py" q.ppm p-1.ppm)"
  done
done
