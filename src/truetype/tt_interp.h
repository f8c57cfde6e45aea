// The TrueType bytecode interpreter: the dispatch loop, the state procedures
// chosen from the graphics state, rounding, vectors and the instruction table.
#pragma once

#include "truetype/tt_objects.h"

// Runs the current code range from IP until it ends or fails; returns 0 or an
// error code, also left in the context. The range must be set and not empty.
int RunIns(TExecution_Context *exc);

// Chooses the projection, dual projection, free projection and move procedures
// and the freedom-projection dot product from the vectors; forgets the ratio.
void Compute_Funcs(TExecution_Context *exc);
// Chooses the rounding procedure for a rounding state 0 to 7.
void Compute_Round(TExecution_Context *exc, int32_t round_state);
// Turns (vx, vy) into a 2.14 unit vector; a zero vector leaves *r unchanged.
// Returns false (with error 1029) when the length is not positive.
bool Normalize(TExecution_Context *exc, F26Dot6 vx, F26Dot6 vy, TT_UnitVector *r);
// The scale ratio (16.16) and the ppem along the projection vector.
F16Dot16 Current_Ratio(TExecution_Context *exc);
int32_t Current_Ppem(TExecution_Context *exc);
// Period, phase and threshold of super rounding from a SROUND selector.
void SetSuperRound(TExecution_Context *exc, F26Dot6 GridPeriod, int32_t selector);

F26Dot6 Round_None(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_To_Grid(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_To_Half_Grid(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_Down_To_Grid(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_Up_To_Grid(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_To_Double_Grid(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_Super(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
F26Dot6 Round_Super_45(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);

// One entry per opcode: mnemonic and handler; the pops and pushes per opcode.
typedef void (*TInstruction_Function)(TExecution_Context *exc, int32_t *args);
struct TInstruction_Entry {
    const char *mnemonic;
    TInstruction_Function handler;
};
extern const TInstruction_Entry Instruct_Dispatch[256];
extern const uint8_t Pop_Push_Count[512];  // pops, pushes for each opcode
