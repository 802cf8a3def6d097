#pragma once
// Draws a thin polyline (a 1-pixel cosmetic pen, solid, not antialiased, opaque colour)
// straight into a 32-bit image, setting the pixels QPainter's raster engine sets for the
// same polyline on the same image: the same stepping in 26.6 fixed point along the major
// axis, the same pixel left out or added where two segments meet (a segment never draws
// the pixel its predecessor ended on; a turn back along the same axis reaches one pixel
// further; a missing corner between two steps is filled), so a picture drawn this way
// and one drawn through the painter are the same pixel for pixel. It skips the painter's
// per-segment set-up, which is most of the cost of the thousands of short segments a dense
// curve is reduced to.
//
// Only polylines whose points all lie on the image and that do not end where they began
// are drawn (the painter clips the others, and treats a closed one as a polygon): draw()
// returns false for them and the caller goes through the painter.

#include <QPoint>

#include <climits>
#include <cstdint>

class ThinLineRaster
{
  public:
    ThinLineRaster(std::uint32_t *pixels, int stride, int width, int height, std::uint32_t colour)
        : pixels_(pixels), stride_(stride), width_(width), height_(height), colour_(colour)
    {
    }

    // True when the polyline was drawn; false (and nothing drawn) when it must go through
    // the painter.
    bool draw(const QPoint *points, int count);

  private:
    enum Direction : int { kNone = 0, kDown = 1, kUp = 2, kRight = 4, kLeft = 8, kVertical = 3, kHorizontal = 12 };
    enum Caps : int { kNoCaps = 0, kCapBegin = 1, kCapEnd = 2 };

    // One segment in 26.6 fixed point, stepping along y (steep) or x (shallow); false when
    // it sets no pixel.
    bool steep(int x1, int y1, int x2, int y2);
    bool shallow(int x1, int y1, int x2, int y2);

    std::uint32_t *pixels_;
    int stride_;
    int width_;
    int height_;
    std::uint32_t colour_;
    // The pixel the last segment ended on, its direction and whether it was close to an
    // axis: what the next segment's first pixel is decided by.
    int last_x_ = INT_MIN;
    int last_y_ = INT_MIN;
    int last_direction_ = kNone;
    bool last_axis_aligned_ = false;
};
