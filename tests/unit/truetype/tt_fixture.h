// A small harness over the TrueType interpreter objects: a heap ttfMemory, a
// ttfReader over a byte buffer, an sfnt builder for synthetic faces, and a
// machine that opens a face, sizes it and runs glyph programs the way the
// outliner does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "truetype/tt_interp.h"
#include "truetype/tt_objects.h"

namespace tt_test {

// malloc-backed ttfMemory that counts what it hands out.
struct HeapMemory : ttfMemory {
    long allocations = 0;  // blocks allocated so far
    long live = 0;         // blocks not yet freed
    HeapMemory();
};

// A reader over a byte buffer; a read past the end sets the error and yields zeros.
struct BufferReader : ttfReader {
    const std::vector<uint8_t> *data = nullptr;
    long pos = 0;
    int error = 0;
    BufferReader();
};

// A synthetic face: the maxp fields that matter here, control values and programs.
struct FaceDesc {
    uint16_t maxPoints = 16, maxContours = 4, maxTwilightPoints = 4, maxStorage = 8;
    uint16_t maxFunctionDefs = 8, maxInstructionDefs = 4, maxStackElements = 64;
    uint16_t unitsPerEm = 2048;
    std::vector<int16_t> cvt;
    std::vector<uint8_t> fpgm, prep;
};
std::vector<uint8_t> build_sfnt(const FaceDesc &desc);

// A-Z, a-z and 0-9: the characters the comparisons with FreeType use.
std::string test_characters();

// Reads the whole file at path; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// The glyph zone filled by the outliner's rule, before its program runs.
struct LoadedGlyph {
    bool simple = false;       // a simple glyph with at least one contour
    bool lsb_is_xmin = false;  // its side bearing equals xMin
    int n_points = 0;          // outline points, without the two phantom points
    std::vector<uint8_t> instructions;
};

struct Machine {
    HeapMemory mem;
    BufferReader reader;
    ttfInterpreter tti{};
    ttfFont font{};
    TFace face{};
    TInstance inst{};
    TExecution_Context exec{};
    std::vector<uint8_t> bytes;
    bool created = false;

    ~Machine();
    // Parses the sfnt's tables, creates face, context and instance, fills the
    // control values and runs the font program; the interpreter's result.
    int open(std::vector<uint8_t> sfnt);
    // Sets the scales and ppems for a size and runs the control value program.
    int set_size(int x_ppem, int y_ppem);
    // Loads the context for a glyph program.
    void load();
    // Points of a hand-made glyph zone (original = current), one contour each
    // listed end point.
    void set_points(const std::vector<F26Dot6> &xy, const std::vector<int16_t> &ends);
    // Runs code as the glyph program on the zone set up since load().
    int run(const std::vector<uint8_t> &code);
    // Loads one glyph of the font into the glyph zone by the outliner's rule.
    LoadedGlyph load_glyph(int glyph_index);
    // Runs the loaded glyph's program (the outliner's steps around Context_Run).
    int run_glyph(const LoadedGlyph &g);
    // Context_Save back into the instance.
    void save();
    // The operand stack left by the last run, bottom first.
    std::vector<int32_t> stack() const;
    int num_glyphs() const { return (int)font.nNumGlyphs; }
};

}  // namespace tt_test
