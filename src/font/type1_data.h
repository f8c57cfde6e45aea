// The hinting values of a Type 1 font's Private dictionary, as the hinter
// reads them.
#pragma once

// STAND-IN: only the hinting members of the Type 1 data of qm_font_type1; the
// charstring font building (data procedures, interpreter, subroutine biases,
// WeightVector) replaces this record with the whole Type 1 data, keeping these
// member names.
struct qm_type1_data {
    int BlueFuzz;
    float BlueScale, BlueShift;
    struct { int count; float values[14]; } BlueValues;
    float ExpansionFactor;
    bool ForceBold;
    struct { int count; float values[14]; } FamilyBlues;
    struct { int count; float values[10]; } FamilyOtherBlues;
    int LanguageGroup;
    struct { int count; float values[10]; } OtherBlues;
    bool RndStemUp;
    struct { int count; float values[1]; } StdHW;
    struct { int count; float values[1]; } StdVW;
    struct { int count; float values[12]; } StemSnapH;
    struct { int count; float values[12]; } StemSnapV;
};
