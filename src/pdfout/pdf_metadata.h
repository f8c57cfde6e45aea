// The XMP metadata packet and the document identifiers (pdf_metadata.cpp).
#pragma once

#include <cstdint>

#include "pdfout/pdf_device.h"

// At close, before the Catalog: the Metadata stream and the Catalog's
// /Metadata, from CompatibilityLevel 1.4 on when ParseDSCCommentsForDocInfo
// or PreserveEPSInfo is set.
int pdf_document_metadata(qx_device_pdf *pdev);
// A PDF date (D:YYYYMMDDHHmmSSOHH'mm', as far as it goes) in XMP form.
uint pdf_xmp_convert_time(const char *date, uint len, char *out, size_t size);
// A version 1 UUID: 8-4-4-4-12 lower-case hex digits.
void pdf_make_uuid(const byte node[6], uint64_t time, int seq, char *buf, size_t size);
// UTF-16 to UTF-8: 0 done, 1 source exhausted, 2 target exhausted, 3 source
// illegal; flags 0 strict (an unpaired surrogate stops), 1 lenient (U+FFFD).
int ConvertUTF16toUTF8(const uint16_t **sourceStart, const uint16_t *sourceEnd, byte **targetStart,
                       byte *targetEnd, int flags);
