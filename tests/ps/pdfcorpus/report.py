"""Writes a two-page reportlab document: report.py OUT.pdf. Paragraphs in
embedded DejaVu Sans TrueType (regular and bold), a table with a grid,
shaded cells and rules, an RGB image and line art; no compression of the
page streams' text is assumed either way."""
import sys

from PIL import Image
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import cm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import Image as RLImage, PageBreak, Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle

out = sys.argv[1]
pdfmetrics.registerFont(TTFont('DejaVu', '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'))
pdfmetrics.registerFont(TTFont('DejaVuBold', '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'))
body = ParagraphStyle('body', fontName='DejaVu', fontSize=10, leading=13)
head = ParagraphStyle('head', fontName='DejaVuBold', fontSize=16, leading=20, spaceAfter=8)
img = Image.new('RGB', (64, 48))
img.putdata([(x * 4, y * 5, (x * y) % 256) for y in range(48) for x in range(64)])
img.save('report-image.png')
story = [Paragraph('A report with embedded TrueType text', head)]
for i in range(6):
    story.append(Paragraph('Paragraph %d: the quick brown fox jumps over the lazy dog; accents '
                           'àéîõü ÄÖÜ ß, symbols € ± × ÷ and digits 0123456789, '
                           '<b>bold</b> and plain text wrapped over lines. ' % (i + 1) * 2, body))
    story.append(Spacer(1, 4))
data = [['Item', 'Count', 'Price', 'Total']] + [
    ['Part %d' % i, str(i * 3), '%.2f' % (i * 1.25), '%.2f' % (i * i * 3.75)] for i in range(1, 12)]
t = Table(data, colWidths=[4 * cm, 2.5 * cm, 2.5 * cm, 3 * cm])
t.setStyle(TableStyle([
    ('FONT', (0, 0), (-1, -1), 'DejaVu', 9), ('FONT', (0, 0), (-1, 0), 'DejaVuBold', 9),
    ('GRID', (0, 0), (-1, -1), 0.5, colors.black), ('LINEBELOW', (0, 0), (-1, 0), 1.5, colors.black),
    ('BACKGROUND', (0, 0), (-1, 0), colors.lightgrey), ('BACKGROUND', (0, 2), (-1, 2), colors.lightblue),
    ('ALIGN', (1, 1), (-1, -1), 'RIGHT')]))
story += [Spacer(1, 12), t, PageBreak(), Paragraph('An image and line art', head),
          RLImage('report-image.png', width=8 * cm, height=6 * cm)]


def art(canvas, doc):
    canvas.saveState()
    canvas.setFont('DejaVu', 8)
    canvas.drawString(2 * cm, 1.2 * cm, 'Page %d — footer in DejaVu Sans' % doc.page)
    canvas.setLineWidth(1)
    canvas.line(2 * cm, 1.6 * cm, A4[0] - 2 * cm, 1.6 * cm)
    if doc.page == 2:
        canvas.setStrokeColor(colors.red)
        canvas.setFillColor(colors.yellow)
        canvas.circle(A4[0] / 2, 8 * cm, 2 * cm, fill=1)
        canvas.setDash(6, 3)
        canvas.rect(3 * cm, 3 * cm, 6 * cm, 3 * cm)
    canvas.restoreState()


SimpleDocTemplate(out, pagesize=A4, invariant=1, title='corpus report').build(story, onFirstPage=art, onLaterPages=art)
