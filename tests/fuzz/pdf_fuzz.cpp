// libFuzzer target: the input is a PDF document, opened as PDF, every object
// its cross-reference data list resolved and every page set up. The harness
// is interp_fuzz.cpp's (its head says how the budget and QM_FUZZ_ECHO work).
#define QM_PDF_FUZZ 1
#include "interp_fuzz.cpp"
