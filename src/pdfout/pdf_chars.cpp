// Glyph bitmaps as Type 3 bitmap fonts.
#include "pdfout/pdf_image.h"

bool pdf_text_is_active(const qx_device_pdf *) { return false; }

int pdf_copy_mono_glyph(qx_device_pdf *, const byte *, int, qx_bitmap_id, int, int, int, int) {
    return 1;
}
