#include "graph/graph_thin_line.h"

#include <cstdlib>
#include <utility>

namespace
{

// Pixel positions in 26.6 fixed point; steps along the minor axis in 16.16.
constexpr int kOne = 64;
constexpr int kHalf = 32;

int fixed_ratio(int numerator, int denominator)
{
    if (numerator == 0) // along an axis: the common case of a reduced curve, without a division
        return 0;
    if (std::abs(numerator) > 0x7fff)
        return static_cast<int>(static_cast<long long>(numerator) * (1 << 16) / denominator);
    return numerator * (1 << 16) / denominator;
}

// A step along the minor axis this small keeps the segment within a pixel of an axis.
bool close_to_axis(int step)
{
    return std::abs(step) < (1 << 14);
}

} // namespace

bool ThinLineRaster::draw(const QPoint *points, int count)
{
    if (count < 2 || points[0] == points[count - 1])
        return false;
    bool off = false; // no early exit: the check runs as one vector loop
    for (int i = 0; i < count; ++i)
        off |= (unsigned(points[i].x()) >= unsigned(width_)) | (unsigned(points[i].y()) >= unsigned(height_));
    if (off)
        return false;
    last_x_ = last_y_ = INT_MIN;
    last_direction_ = kNone;
    last_axis_aligned_ = false;
    // A segment that sets no pixel leaves the next one starting where it started (the
    // first and the last segment excepted), as the painter does.
    QPoint from = points[0];
    for (int i = 1; i < count; ++i) {
        const QPoint to = points[i];
        const int x1 = from.x() * kOne, y1 = from.y() * kOne, x2 = to.x() * kOne, y2 = to.y() * kOne;
        bool drew;
        if (std::abs(x2 - x1) < std::abs(y2 - y1))
            drew = steep(x1, y1, x2, y2);
        else
            drew = x1 != x2 && shallow(x1, y1, x2, y2);
        if (drew || i == 1 || i == count - 1)
            from = to;
    }
    return true;
}

bool ThinLineRaster::steep(int x1, int y1, int x2, int y2)
{
    int direction = kDown, caps = kNoCaps;
    const bool swapped = y1 > y2;
    if (swapped) {
        std::swap(y1, y2);
        std::swap(x1, x2);
        direction = kUp;
    }
    const int step = fixed_ratio(x2 - x1, y2 - y1);
    int x = x1 * (1 << 10);
    // Turning back along the same axis: the end the segments share reaches half a pixel on.
    if ((last_direction_ ^ kVertical) == direction)
        caps |= swapped ? kCapEnd : kCapBegin;
    if (caps & kCapBegin) {
        y1 -= kHalf;
        x -= step >> 1;
    }
    if (caps & kCapEnd)
        y2 += kHalf;
    int y = (y1 + kHalf) >> 6;
    int y_end = (y2 + kHalf) >> 6;
    const int round = step > 0 ? kHalf : 0;
    if ((caps & kCapBegin) && last_y_ == y + 1)
        ++y;
    if (y == y_end)
        return false;

    x += ((y * kOne) + round - y1) * step >> 6;
    int first_x = x >> 16, first_y = y;
    int end_x = (x + (y_end - y - 1) * step) >> 16, end_y = y_end - 1;
    if (swapped) {
        std::swap(first_x, end_x);
        std::swap(first_y, end_y);
    }
    const bool axis_aligned = close_to_axis(step);
    if (last_x_ != INT_MIN) {
        if (first_x == last_x_ && first_y == last_y_) {
            // The pixel the last segment ended on is not set twice.
            if (swapped) {
                --y_end;
            } else {
                ++y;
                x += step;
            }
        } else if (last_direction_ != direction &&
                   ((axis_aligned && last_axis_aligned_ && last_x_ != first_x && last_y_ != first_y) ||
                    std::abs(last_x_ - first_x) > 1 || std::abs(last_y_ - first_y) > 1)) {
            // A corner pixel would be missing between the two: one more.
            if (swapped) {
                ++y_end;
            } else {
                --y;
                x -= step;
            }
        } else if (last_direction_ == direction && std::abs(last_x_ - first_x) <= 1 &&
                   std::abs(last_y_ - first_y) > 1) {
            x += step >> 1;
            end_x = swapped ? x >> 16 : (x + (y_end - y - 1) * step) >> 16;
        }
    }
    last_direction_ = direction;
    last_axis_aligned_ = axis_aligned;
    // Locals: a store through the pixel pointer could otherwise alias the members.
    std::uint32_t *const pixels = pixels_;
    const std::ptrdiff_t stride = stride_;
    const unsigned width = unsigned(width_), height = unsigned(height_);
    const std::uint32_t colour = colour_;
    do {
        const int at = x >> 16;
        if (unsigned(at) < width && unsigned(y) < height)
            pixels[y * stride + at] = colour;
        x += step;
    } while (++y < y_end);
    last_x_ = end_x;
    last_y_ = end_y;
    return true;
}

bool ThinLineRaster::shallow(int x1, int y1, int x2, int y2)
{
    int direction = kRight, caps = kNoCaps;
    const bool swapped = x1 > x2;
    if (swapped) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        direction = kLeft;
    }
    const int step = fixed_ratio(y2 - y1, x2 - x1);
    int y = y1 * (1 << 10);
    if ((last_direction_ ^ kHorizontal) == direction)
        caps |= swapped ? kCapEnd : kCapBegin;
    if (caps & kCapBegin) {
        x1 -= kHalf;
        y -= step >> 1;
    }
    if (caps & kCapEnd)
        x2 += kHalf;
    int x = (x1 + kHalf) >> 6;
    int x_end = (x2 + kHalf) >> 6;
    const int round = step > 0 ? kHalf : 0;
    if ((caps & kCapBegin) && last_x_ == x + 1)
        ++x;
    if (x == x_end)
        return false;

    y += ((x * kOne) + round - x1) * step >> 6;
    int first_x = x, first_y = y >> 16;
    int end_x = x_end - 1, end_y = (y + (x_end - x - 1) * step) >> 16;
    if (swapped) {
        std::swap(first_x, end_x);
        std::swap(first_y, end_y);
    }
    const bool axis_aligned = close_to_axis(step);
    if (last_x_ != INT_MIN) {
        if (first_x == last_x_ && first_y == last_y_) {
            if (swapped) {
                --x_end;
            } else {
                ++x;
                y += step;
            }
        } else if (last_direction_ != direction &&
                   ((axis_aligned && last_axis_aligned_ && last_x_ != first_x && last_y_ != first_y) ||
                    std::abs(last_x_ - first_x) > 1 || std::abs(last_y_ - first_y) > 1)) {
            if (swapped) {
                ++x_end;
            } else {
                --x;
                y -= step;
            }
        } else if (last_direction_ == direction && std::abs(last_x_ - first_x) <= 1 &&
                   std::abs(last_y_ - first_y) > 1) {
            y += step >> 1;
            end_y = swapped ? y >> 16 : (y + (x_end - x - 1) * step) >> 16;
        }
    }
    last_direction_ = direction;
    last_axis_aligned_ = axis_aligned;
    std::uint32_t *const pixels = pixels_;
    const std::ptrdiff_t stride = stride_;
    const unsigned width = unsigned(width_), height = unsigned(height_);
    const std::uint32_t colour = colour_;
    do {
        const int at = y >> 16;
        if (unsigned(x) < width && unsigned(at) < height)
            pixels[at * stride + x] = colour;
        y += step;
    } while (++x < x_end);
    last_x_ = end_x;
    last_y_ = end_y;
    return true;
}
