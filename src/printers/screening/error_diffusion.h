// Pieces the printers' own error diffusions share: the spreading of one
// error in Floyd-Steinberg weights and the start-error generator.
#pragma once

#include <cstdint>

// Hands the error e of a pixel on: 3/16 to the row below and behind (none
// for the line's first pixel), 5/16 plus an eighth of the old carry below,
// the rest (about 7/16) along the line as the new carry.
inline void qx_printer_fs_spread(std::int32_t e, std::int32_t &carry, std::int32_t &below,
                                 std::int32_t *behind)
{
    const std::int32_t back = (3 * e + 8) >> 4, down = (5 * e) >> 4;
    if (behind != nullptr)
        *behind += back;
    below = down + ((carry + 4) >> 3);
    carry = e - down - back;
}

// A generator of rand's range, 0 to 2147483647, over a 64-bit state: each
// device keeps its own, so that runs do not depend on one another.
inline std::uint32_t qx_printer_rand(std::uint64_t &state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (std::uint32_t)(state >> 33);
}
