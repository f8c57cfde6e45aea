"""Writes two matplotlib figures as PDF: plots.py OUT FONTTYPE (3: glyphs
as Type 3 procedures; 42: embedded TrueType). Lines with markers and
dashes, an image, filled and line contours, translucent shapes, a legend
and tick labels on both axes; fixed data, no dates in the file."""
import sys

import matplotlib
matplotlib.use('pdf')
import matplotlib.pyplot as plt
import numpy as np

out, fonttype = sys.argv[1], int(sys.argv[2])
matplotlib.rcParams.update({'pdf.fonttype': fonttype, 'font.family': 'DejaVu Sans',
                            'svg.hashsalt': 'qm', 'path.simplify': False})
x = np.linspace(0, 4 * np.pi, 200)
fig, axs = plt.subplots(2, 2, figsize=(7, 5.5))
a = axs[0, 0]
a.plot(x, np.sin(x), 'b-', label='sin x')
a.plot(x, np.cos(x), 'r--', lw=2, label='cos x')
a.plot(x[::10], np.sin(x[::10]) * 0.5, 'go', label='samples')
a.set_title('Lines and markers'); a.legend(loc='upper right'); a.grid(True)
a.set_xlabel('x (rad)'); a.set_ylabel('amplitude')
a = axs[0, 1]
yy, xx = np.mgrid[0:64, 0:96]
a.imshow(np.sin(xx / 9.0) * np.cos(yy / 7.0), cmap='viridis', interpolation='nearest')
a.set_title('An image')
a = axs[1, 0]
g = np.linspace(-3, 3, 120)
X, Y = np.meshgrid(g, g)
Z = np.exp(-(X ** 2 + Y ** 2) / 2) - 0.7 * np.exp(-((X - 1.2) ** 2 + (Y - 0.8) ** 2))
a.contourf(X, Y, Z, levels=10, cmap='coolwarm')
cs = a.contour(X, Y, Z, levels=10, colors='k', linewidths=0.6)
a.clabel(cs, fontsize=7)
a.set_title('Contours')
a = axs[1, 1]
# Translucent shapes are bars and bands without outlines: a translucent
# fill or stroke of a curved outline paints some rows twice in qm at
# present, and pdftoppm composites the outline of a filled and stroked
# shape over its own fill where qm paints the two as one object.
a.axvspan(2, 5, color='tab:blue', alpha=0.4, linewidth=0)
a.axhspan(-0.5, 0.3, color='tab:orange', alpha=0.4, linewidth=0)
a.bar(np.arange(6) * 2 + 1, [0.5, -0.3, 0.8, 0.2, -0.6, 0.4], color='tab:green', alpha=0.6, linewidth=0)
a.set_title(r'Alpha, $\alpha = 0.4$')
fig.tight_layout()
fig.savefig(out, metadata={'CreationDate': None, 'Creator': 'corpus plots.py'})
