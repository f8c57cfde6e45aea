// Big-endian reader primitives and the descriptors of the font records.
#include "truetype/ttf_interface.h"

#include <cstddef>

// Builds big-endian integers from bytes pulled through the reader's own Read callback, and tells
// the memory manager which fields of two font records hold pointers. The 16- and 32-bit reads
// fetch their bytes in one call, and the signed variants reinterpret the unsigned result. Buffers
// start zeroed, so bytes that Read leaves unwritten count as 0.
uint8_t ttfReader__Byte(ttfReader *r)
{
    uint8_t b = 0;
    r->Read(r, &b, 1);
    return b;
}

int8_t ttfReader__SignedByte(ttfReader *r) { return (int8_t)ttfReader__Byte(r); }

uint16_t ttfReader__UShort(ttfReader *r)
{
    uint8_t b[2] = {0, 0};
    r->Read(r, b, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

// The cast keeps the bit pattern, so bytes FF FE give 0xFFFE and then -2.
int16_t ttfReader__Short(ttfReader *r) { return (int16_t)ttfReader__UShort(r); }

uint32_t ttfReader__UInt(ttfReader *r)
{
    uint8_t b[4] = {0, 0, 0, 0};
    r->Read(r, b, 4);
    // The casts come before the shifts because a promoted byte of 0x80 or more would overflow a
    // signed int at shift 24.
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

int32_t ttfReader__Int(ttfReader *r) { return (int32_t)ttfReader__UInt(r); }

namespace {
const qm_ptr_element_t ttfFont_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(ttfFont, face)},
    {qm_ptr_kind_struct, offsetof(ttfFont, inst)},
    {qm_ptr_kind_struct, offsetof(ttfFont, exec)},
    {qm_ptr_kind_struct, offsetof(ttfFont, tti)},
};
const qm_struct_ptr_table_t ttfFont_table = {4, 0, nullptr, ttfFont_ptrs};
const qm_ptr_element_t ttfInterpreter_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(ttfInterpreter, exec)},
    {qm_ptr_kind_struct, offsetof(ttfInterpreter, usage)},
};
const qm_struct_ptr_table_t ttfInterpreter_table = {2, 0, nullptr, ttfInterpreter_ptrs};
}  // namespace

const qm_memory_struct_type_t st_ttfFont = qm_st_basic(sizeof(ttfFont), "ttfFont", &ttfFont_table);
const qm_memory_struct_type_t st_ttfInterpreter =
    qm_st_basic(sizeof(ttfInterpreter), "ttfInterpreter", &ttfInterpreter_table);
