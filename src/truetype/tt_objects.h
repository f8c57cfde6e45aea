// The TrueType interpreter's objects: the face (what the font file gives once),
// the instance (what depends on one size) and the execution context (the
// machine: code ranges, stacks, zones, the current graphics state), with their
// entries and the code ranges.
#pragma once

#include <cstdint>

#include "truetype/ttf_interface.h"

// Interpreter result codes.
enum : int {
    TT_Err_Ok = 0,
    TT_Err_Invalid_Instance_Handle = 2,
    TT_Err_Invalid_PPem = 13,
    TT_Err_Patented_Projection = 32,  // projection along a vector that is not an axis
    TT_Err_Out_Of_Memory = 256,
    TT_Err_Invalid_Opcode = 1024,
    TT_Err_Too_Few_Arguments = 1025,
    TT_Err_Stack_Overflow = 1026,
    TT_Err_Code_Overflow = 1027,
    TT_Err_Bad_Argument = 1028,  // code range number not 1 to 3
    TT_Err_Divide_By_Zero = 1029,
    TT_Err_Storage_Overflow = 1030,  // no room for an instruction definition
    TT_Err_Invalid_Reference = 1032,
    TT_Err_Debug_OpCode = 1035,
    TT_Err_ENDF_In_Exec_Stream = 1036,
    TT_Err_Nested_DEFS = 1038,
    TT_Err_Invalid_CodeRange = 1039,   // empty code range
    TT_Err_Execution_Too_Long = 1040,  // the instruction budget of one run is spent
};

// Instructions one run may execute before it stops with 1040.
constexpr long TT_Instruction_Budget = 10000000;

enum : int { TT_CodeRange_Font = 1, TT_CodeRange_Cvt = 2, TT_CodeRange_Glyph = 3 };

// Touch flags, one byte a point.
enum : uint8_t { TT_Flag_On_Curve = 1, TT_Flag_Touched_X = 2, TT_Flag_Touched_Y = 4 };

// A 2.14 unit vector, x first.
struct TT_UnitVector {
    F2Dot14 x, y;
};

// The 21 fields of the graphics state.
struct TGraphicsState {
    int32_t rp0, rp1, rp2;
    TT_UnitVector dualVector, projVector, freeVector;
    int32_t loop;
    F26Dot6 minimum_distance;
    int32_t round_state;  // 0 to 7
    int32_t auto_flip;
    F26Dot6 control_value_cutin;
    F26Dot6 single_width_cutin;
    F26Dot6 single_width_value;
    int32_t delta_base;
    int32_t delta_shift;
    int32_t instruct_control;
    int32_t scan_control;
    int32_t scan_type;
    int32_t gep0, gep1, gep2;
};
extern const TGraphicsState Default_GraphicsState;

// Rounding states.
enum : int32_t {
    TT_Round_To_Half_Grid = 0,
    TT_Round_To_Grid = 1,
    TT_Round_To_Double_Grid = 2,
    TT_Round_Down_To_Grid = 3,
    TT_Round_Up_To_Grid = 4,
    TT_Round_Off = 5,
    TT_Round_Super = 6,
    TT_Round_Super_45 = 7,
};

// The metrics of one size; copied whole into and out of the context.
struct TIns_Metrics {
    F26Dot6 pointSize;
    int32_t x_resolution, y_resolution;
    int32_t x_ppem, y_ppem;
    int32_t x_scale1, x_scale2;  // font units to 26.6 pixels: x_scale1 / x_scale2
    int32_t y_scale1, y_scale2;
    F16Dot16 x_ratio, y_ratio;
    int32_t ppem;            // the larger of x_ppem and y_ppem
    F16Dot16 ratio;          // along the projection vector; 0 means not yet computed
    int32_t scale1, scale2;  // the scale of the larger direction
    F26Dot6 compensations[4];
    int32_t rotated, stretched;
};

// A function or instruction definition.
struct TDefRecord {
    int32_t Range;  // code range number 1 to 3
    int32_t Start;  // offset of the first instruction after FDEF or IDEF
    int32_t Opc;    // function number, or the opcode an instruction definition defines
    int32_t Active;
};

struct TCodeRange {
    const byte *Base;  // none when the range is empty
    int32_t Size;
};

struct TCallRecord {
    int32_t Caller_Range;
    int32_t Caller_IP;    // the instruction after the call
    int32_t Cur_Count;    // remaining repetitions
    int32_t Cur_Restart;  // start of the called function
};

// A zone: the glyph zone, the twilight zone, or a copy of one (zp0 to zp2).
struct TGlyph_Zone {
    int32_t n_points;
    int32_t n_contours;
    F26Dot6 *org_x, *org_y;
    F26Dot6 *cur_x, *cur_y;
    byte *touch;
    int16_t *contours;  // contour end-point indices
};

struct TMaxProfile {
    uint32_t version;
    uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones,
        maxTwilightPoints, maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements,
        maxSizeOfInstructions, maxComponentElements, maxComponentDepth;
};

struct TFace {
    ttfReader *r;
    ttfFont *font;
    TMaxProfile maxProfile;
    int32_t fontPgmSize;
    byte *fontProgram;
    int32_t cvtPgmSize;
    byte *cvtProgram;
    int32_t cvtSize;
    int16_t *cvt;  // font units
    int32_t numGlyphs;
    int32_t maxPoints;      // max(maxPoints, maxCompositePoints)
    int32_t maxContours;    // max(maxContours, maxCompositeContours)
    int32_t maxComponents;  // maxComponentElements + maxComponentDepth
};

struct TInstance {
    TFace *face;
    int valid;
    TIns_Metrics metrics;
    int32_t numFDefs;
    TDefRecord *FDefs;
    int32_t numIDefs;
    TDefRecord *IDefs;
    int32_t countIDefs;
    byte IDefPtr[256];  // per opcode: its instruction definition, numIDefs for none
    TCodeRange codeRangeTable[3];
    TGraphicsState GS;  // what glyph programs start from
    int32_t cvtSize;
    F26Dot6 *cvt;  // scaled to 26.6 pixels
    int32_t storeSize;
    int32_t *storage;
};

struct TExecution_Context;
typedef F26Dot6 (*TRound_Function)(TExecution_Context *exc, F26Dot6 distance, F26Dot6 compensation);
typedef F26Dot6 (*TProject_Function)(TExecution_Context *exc, F26Dot6 dx, F26Dot6 dy);
typedef void (*TMove_Function)(TExecution_Context *exc, TGlyph_Zone *zone, int point,
                               F26Dot6 distance);
typedef F26Dot6 (*TGet_CVT_Function)(TExecution_Context *exc, int index);
typedef void (*TSet_CVT_Function)(TExecution_Context *exc, int index, F26Dot6 value);

struct TExecution_Context {
    TFace *current_face;
    int error;
    int32_t curRange;
    const byte *code;
    int32_t IP;
    int32_t codeSize;
    byte opcode;
    int32_t length;
    bool step_ins;  // cleared by a jump, so that the loop does not advance IP

    int32_t numFDefs;
    TDefRecord *FDefs;
    int32_t numIDefs;
    TDefRecord *IDefs;
    int32_t countIDefs;
    byte IDefPtr[256];

    int32_t callTop, callSize;
    TCallRecord *callStack;

    TCodeRange codeRangeTable[3];

    int32_t storeSize;
    int32_t *storage;

    int32_t stackSize;
    int32_t top;
    int32_t *stack;
    int32_t args;     // top minus the running instruction's pop count
    int32_t new_top;  // the top the running instruction leaves

    F26Dot6 period, phase, threshold;

    TIns_Metrics metrics;

    TGlyph_Zone zp0, zp1, zp2, pts, twilight;

    bool singleStep;

    TGraphicsState GS;

    int32_t cvtSize;
    F26Dot6 *cvt;

    int32_t F_dot_P;  // freedom . projection, 2.30
    TRound_Function func_round;
    TProject_Function func_project, func_dualproj, func_freeProj;
    TMove_Function func_move;
    TGet_CVT_Function func_read_cvt;
    TSet_CVT_Function func_write_cvt, func_move_cvt;

    long instructions_left;  // the budget of the running RunIns

    int32_t maxContours;  // sizes allocated so far
    int32_t maxPoints;
    int32_t maxTwilightPoints;
    int32_t maxGlyphSize;  // instruction bytes: none, glyph programs run in place
    int32_t lock;          // one per font that created this context
    ttfMemory *memory;
    bool is_composite;  // the outliner runs a composite glyph's program
};

extern const qm_memory_struct_type_t st_TFace;
extern const qm_memory_struct_type_t st_TInstance;
extern const qm_memory_struct_type_t st_TExecution_Context;

// Font units to 26.6 pixels.
F26Dot6 Scale_X(const TIns_Metrics *m, F26Dot6 v);
F26Dot6 Scale_Y(const TIns_Metrics *m, F26Dot6 v);

// Loads the maximum profile, the control values and both programs through the
// face's reader (its reader and font set first); frees them again on failure.
int Face_Create(TFace *face);
int Face_Destroy(TFace *face);

// Sizes the definition arrays, control values and storage for the face.
int Instance_Create(TInstance *ins, TFace *face);
// Runs the font program once.
int Instance_Init(TInstance *ins);
// Scales the control values for the instance's metrics and runs the control
// value program; 0 at once when the instance is still valid.
int Instance_Reset(TInstance *ins);
int Instance_Destroy(TInstance *ins);

// Makes sure the context's arrays serve the face (they only grow) and counts
// one more reference.
int Context_Create(TExecution_Context *exec, TFace *face);
int Context_Destroy(TExecution_Context *exec);
void Context_Load(TExecution_Context *exec, TInstance *ins);
void Context_Save(TExecution_Context *exec, TInstance *ins);
// Runs the glyph program (code range 3) from its start with the vectors,
// rounding, loop, zones and stacks reset; with debug set returns 0 at once.
int Context_Run(TExecution_Context *exec, bool debug);

// Code ranges 1 to 3; any other number is 1028.
int Set_CodeRange(TExecution_Context *exec, int range, const byte *base, int32_t size);
int Clear_CodeRange(TExecution_Context *exec, int range);
TCodeRange *Get_CodeRange(TExecution_Context *exec, int range);
// 1039 for an empty range, 1027 for a position beyond its size.
int Goto_CodeRange(TExecution_Context *exec, int range, int32_t position);
int Unset_CodeRange(TExecution_Context *exec);

void free_aux(ttfMemory *mem, void *ptr);
