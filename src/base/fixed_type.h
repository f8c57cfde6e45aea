// The fixed-point device coordinate type: signed 32 bits with 8 fraction bits.
// Kept here so that the base layer's arithmetic and the graphics layer share it.
#pragma once

#include <cstdint>

typedef std::int32_t fixed;
typedef std::uint32_t ufixed;
