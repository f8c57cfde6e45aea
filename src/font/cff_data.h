// Reading CFF font sets: the data in blocks, its big-endian cards, INDEXes,
// DICT tokens, charsets and FDSelect. The font dictionaries are built on top
// of these by the interpreter's CFF operator.
#pragma once

#include <cstdint>

#include "base/memory.h"

// CFF data as blocks of one length, a power of two, except the last, which
// may be shorter. Byte n is byte n mod blk_sz of block n / blk_sz.
struct cff_data_t {
    const qm_const_string *blocks;
    uint block_count;
    uint blk_sz_bits;  // log2 of the block length
    uint length;       // all the bytes
};

// One string (a block of 65536) or several blocks; rangecheck for no bytes,
// blocks of different lengths (the last may be shorter) or a length that is
// not a power of two when there are several.
int cff_data_init(cff_data_t *d, const qm_const_string *blocks, uint count);

// Unsigned big-endian reads of 1 to 4 bytes at offset; rangecheck unless the
// bytes lie before end and end lies within the data.
int card8(std::uint32_t *u, const cff_data_t *d, uint offset, uint end);
int card16(std::uint32_t *u, const cff_data_t *d, uint offset, uint end);
int card24(std::uint32_t *u, const cff_data_t *d, uint offset, uint end);
int card32(std::uint32_t *u, const cff_data_t *d, uint offset, uint end);
typedef int (*cff_card_proc)(std::uint32_t *u, const cff_data_t *d, uint offset, uint end);
// By offset size 1 to 4 (entry 0 is null).
extern const cff_card_proc offset_procs[5];

// Copies len bytes at offset (rangecheck past end or the data).
int cff_read_bytes(byte *dst, const cff_data_t *d, uint offset, uint len, uint end);

// An INDEX: its elements lie at data_start - 1 + their offsets.
struct cff_index_t {
    uint start;  // the INDEX's first byte; 0 for an absent INDEX
    uint end;    // just after its last element
    uint count;
    uint offsize;
    uint data_start;
};

// The INDEX at offset (0: absent and empty), read within end.
int parse_index(cff_index_t *x, const cff_data_t *d, uint offset, uint end);
// Element i's offset and length.
int peek_index(uint *pstart, uint *plen, const cff_index_t *x, const cff_data_t *d, uint i,
               uint end);

// DICT operands: integers and reals.
struct cff_operand {
    bool is_real;
    std::int32_t i;
    double r;
    double value() const { return is_real ? r : double(i); }
};

inline constexpr int CFF_DICT_MAX_OPERANDS = 50;
// Escaped DICT operators are 0x100 + their second byte.
inline constexpr int CFF_ESC = 0x100;

// A delta array: each value after the first gets the previous one added.
void cff_undelta(double *values, int count);

// What a DICT operator stores, and where.
enum cff_value_kind {
    cff_sid,
    cff_number,
    cff_integer,
    cff_boolean,
    cff_array,
    cff_delta,
    cff_ros,
    cff_offset
};
enum cff_dict_place { cff_in_font, cff_in_fontinfo, cff_in_private };
struct cff_dict_op_def {
    int op;           // code, CFF_ESC + code for escapes
    const char *key;  // the PostScript key, or the offsets record field
    int operands;     // -1: all
    cff_value_kind kind;
    cff_dict_place place;
};
// The operator's entry, or null for one that is passed over.
const cff_dict_op_def *cff_dict_op_find(int op);

// Called for each listed DICT operator with the operands it takes from the
// top of the stack (bottom first); they are popped after it, the ones below
// stay for the next operator. 0 or an error.
typedef int (*cff_dict_op_proc)(void *client, const cff_dict_op_def *def, const cff_operand *args,
                                int count);

// Reads the DICT bytes [start, end): operands onto a stack of at most 50
// (limitcheck), bytes 22 to 27, 31 and 255 and unlisted operators passed
// over, every listed operator to op_proc with its operands (stackunderflow
// when too few; typecheck for a real where an integer is needed). Reals are
// nibble strings of at most 79 characters.
int cff_parse_dict(const cff_data_t *d, uint start, uint end, cff_dict_op_proc op_proc,
                   void *client);

// The SID of glyph (1 and up) by the charset at offset: the predefined
// ISOAdobe (0), Expert (1) and ExpertSubset (2) charsets, or the formats 0,
// 1 and 2 at a custom offset; rangecheck past the charset.
int cff_charset_sid(std::uint32_t *psid, const cff_data_t *d, uint offset, uint glyph, uint end);

// The FD index of glyph in the FDSelect at offset (formats 0 and 3).
int cff_fdselect(std::uint32_t *pfd, const cff_data_t *d, uint offset, uint glyph, uint end);

// A custom Encoding (offsets 0 and 1 are the predefined Standard and Expert
// encodings): the glyph of each code (0, .notdef, when none) and the
// supplements' codes and SIDs.
struct cff_encoding_t {
    std::uint16_t glyph[256];
    int supplement_count;
    struct {
        byte code;
        std::uint16_t sid;
    } supplements[256];
};

// Reads the Encoding at offset for a font of glyph_count glyphs: format 0
// (a code per glyph from glyph 1) or 1 (ranges of codes for glyphs 1, 2, ...),
// glyphs up to 255, then the supplements when the format has bit 0x80;
// another format is rangecheck.
int cff_read_encoding(cff_encoding_t *e, const cff_data_t *d, uint offset, uint glyph_count,
                      uint end);

// The SIDs of the 256 codes of the predefined Standard (Encoding offset 0)
// and Expert (offset 1) encodings; 0 is .notdef.
extern const std::uint16_t standard_encoding[256];
extern const std::uint16_t expert_encoding[256];

// The standard strings, SIDs 0 to 390; SID 391 and up are the String INDEX's.
inline constexpr uint CFF_STANDARD_STRINGS = 391;
// Standard string sid (constant bytes).
int cff_standard_string(qm_const_string *pstr, uint sid);
// The longest name a custom SID may make.
inline constexpr uint CFF_MAX_NAME = 200;

// The bytes of SID sid into buf (room for CFF_MAX_NAME): a standard string or
// an element of the String INDEX (limitcheck when longer than 200 bytes).
int cff_sid_name(char *buf, uint *plen, const cff_data_t *d, const cff_index_t *strings, uint sid,
                 uint end);
