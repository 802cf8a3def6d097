#pragma once
// Byte-sequence helpers for protocol tests: expected commands are written as concatenations
// of opcodes, words and wire floats.

#include "link/wire_float.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes wire(double x)
{
    const auto b = float_to_wire(x);
    return Bytes(b.begin(), b.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
