#pragma once
// The meter's 4-byte real number: biased exponent first, then sign + mantissa bits 22-16,
// mantissa bits 15-8, mantissa bits 7-0. IEEE single layout with the sign moved to byte 1;
// no zero, infinity or NaN encodings. The encoder truncates the mantissa toward zero and
// saturates magnitudes whose exponent does not fit the exponent byte.

#include <array>
#include <cmath>
#include <cstdint>

inline std::array<std::uint8_t, 4> float_to_wire(double x)
{
    std::array<std::uint8_t, 4> b{0, 0, 0, 0};
    if (x == 0.0 || std::isnan(x))
        return b;
    if (x < 0) {
        b[1] = 0x80;
        x = -x;
    }
    // The largest magnitude the format holds: exponent byte FF, every mantissa bit set.
    auto largest = [&b] {
        b[0] = 0xFF;
        b[1] |= 0x7F;
        b[2] = b[3] = 0xFF;
        return b;
    };
    if (std::isinf(x))
        return largest(); // no infinity on the wire
    int e = static_cast<int>(std::floor(std::log2(x)));
    double m = std::ldexp(x, -e);
    // log2 may round across a power of two; keep 1 <= m < 2.
    if (m >= 2.0) {
        ++e;
        m = std::ldexp(x, -e);
    } else if (m < 1.0) {
        --e;
        m = std::ldexp(x, -e);
    }
    // Exponents outside -127 .. 128 do not fit the exponent byte. Taken modulo 256 they
    // would turn 1e-40 into about 1e37 and 1e39 into about 1e-38; instead a magnitude too
    // small becomes the zero encoding and one too large the largest magnitude.
    if (e < -127)
        return {0, 0, 0, 0};
    if (e > 128)
        return largest();
    b[0] = static_cast<std::uint8_t>((e + 127) & 0xFF);
    double rest = m - 1.0;
    std::uint32_t fraction = 0;
    for (int k = 1; k <= 23; ++k) {
        const double bit = std::ldexp(1.0, -k);
        if (rest >= bit) {
            fraction |= 1u << (23 - k);
            rest -= bit;
        }
    }
    b[1] |= static_cast<std::uint8_t>((fraction >> 16) & 0x7F);
    b[2] = static_cast<std::uint8_t>((fraction >> 8) & 0xFF);
    b[3] = static_cast<std::uint8_t>(fraction & 0xFF);
    return b;
}

inline double wire_to_float(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    const std::uint32_t fraction = (std::uint32_t(b1 & 0x7F) << 16) | (std::uint32_t(b2) << 8) | b3;
    const double value = std::ldexp(1.0 + fraction / 8388608.0, int(b0) - 127);
    return (b1 & 0x80) ? -value : value;
}
