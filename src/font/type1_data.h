// The Type 1 data of a charstring font (qm_font_type1): the procedures
// through which the charstring interpreters reach the font, and the values of
// its Private dictionary.
#pragma once

#include "base/fixed.h"

struct qm_font_type1;
struct qm_glyph_data_t;
struct qm_type1_state;
typedef std::uint32_t qm_glyph;

// Every interpreter reaches the font's data only through these.
struct qm_type1_data_procs {
    // The charstring of a glyph.
    int (*glyph_data)(qm_font_type1 *pfont, qm_glyph glyph, qm_glyph_data_t *pgd);
    // A local (global false) or global subroutine, its bias already added.
    int (*subr_data)(qm_font_type1 *pfont, int index, bool global, qm_glyph_data_t *pgd);
    // The glyph that a character code names in StandardEncoding, and its
    // charstring; either out pointer may be null.
    int (*seac_data)(qm_font_type1 *pfont, int ccode, qm_glyph *pglyph, qm_glyph_data_t *pgd);
    // Pushes count values onto the PostScript operand stack, the last first.
    int (*push)(void *callback_data, const fixed *values, int count);
    // Pops one number that an OtherSubr left.
    int (*pop)(void *callback_data, fixed *value);
};

// Runs or resumes a glyph: 0 done, 1 side bearing and width known, 2 an
// OtherSubr to run (its number in *pindex), or an error.
typedef int (*qm_type1_interpreter)(qm_type1_state *pcis, const qm_glyph_data_t *pgd, int *pindex);

struct qm_type1_data {
    qm_type1_data_procs procs;
    qm_type1_interpreter interpret;
    void *proc_data;        // the font's interpreter data
    qm_font_type1 *parent;  // the CIDFontType 0 font of an FDArray member, or null
    int lenIV;              // -1: charstrings not encrypted
    unsigned subroutineNumberBias, gsubrNumberBias;
    int initialRandomSeed;
    fixed defaultWidthX, nominalWidthX;
    // The hinting values of the Private dictionary.
    int BlueFuzz;
    float BlueScale, BlueShift;
    struct {
        int count;
        float values[14];
    } BlueValues;
    float ExpansionFactor;
    bool ForceBold;
    struct {
        int count;
        float values[14];
    } FamilyBlues;
    struct {
        int count;
        float values[10];
    } FamilyOtherBlues;
    int LanguageGroup;
    struct {
        int count;
        float values[10];
    } OtherBlues;
    bool RndStemUp;
    struct {
        int count;
        float values[1];
    } StdHW;
    struct {
        int count;
        float values[1];
    } StdVW;
    struct {
        int count;
        float values[12];
    } StemSnapH;
    struct {
        int count;
        float values[12];
    } StemSnapV;
    // The multiple-master blend weights.
    struct {
        int count;
        float values[16];
    } WeightVector;
};
