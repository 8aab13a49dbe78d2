// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ViewTransform.h"

#include <algorithm>
#include <cstdint>

#include "base/OperatorHooks.h"
#include "image/ImagePlane.h"

namespace {

// static_cast rounds toward zero, so 2.7 gives 2 and -0.5 gives 0. A window point up to one zoomed
// pixel left of or above the display origin therefore still maps to column or row 0.
int Trunc(double value) {
    return static_cast<int>(value);
}

// Down to the nearest pixel edge at or left of (above) value; the zoomed pixels start at the
// picture's display origin, which need not be a multiple of the zoom when the picture is centred.
int SnapDown(int value, int origin, int step) {
    // C++ % keeps the sign of the dividend, so adding step and taking % again keeps the offset in
    // 0..step-1 even left of the origin. With origin 10 and step 4: value 7 gives (-3 % 4) = -3,
    // then (1 % 4) = 1, so the result is 6. Value 13 gives offset 3, so the result is 10.
    const int offset = ((value - origin) % step + step) % step;
    return value - offset;
}

}  // namespace

ViewRect OrderedRect(ViewPoint a, ViewPoint b) {
    // The minimum and maximum are taken per axis, so a drag up or left gives the same rectangle as
    // the matching drag down or right.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void ViewTransform::SetPlane(const CImagePlane& plane) {
    // Only the plane's geometry is replaced; zoom, scroll and display origin keep their values.
    Width = plane.Width;
    Height = plane.Height;
    BinX = plane.BinX;
    BinY = plane.BinY;
    OriginX = plane.OriginX;
    OriginY = plane.OriginY;
}

ViewPoint ViewTransform::WindowToImage(ViewPoint window) const {
    // The in-window offset and the scroll are each converted to image pixels and truncated on
    // their own. With Zoom 2, ScrollX 5, DisplayOriginX 0 and window x 9: 9/2 truncates to 4 and
    // 5/2 to 2, so ix is 6.
    int ix = Trunc((window.x - DisplayOriginX) / Zoom) + Trunc(ScrollX / Zoom);
    int iy = Trunc((window.y - DisplayOriginY) / Zoom) + Trunc(ScrollY / Zoom);
    // The upper clamp comes first and the lower clamp last. An empty plane (Width 0) therefore
    // gives -1 here and then 0 below.
    if (ix >= Width) ix = Width - 1;
    if (iy >= Height) iy = Height - 1;
    return {std::max(ix, 0), std::max(iy, 0)};
}

ViewPoint ViewTransform::ImageToWindow(ViewPoint image) const {
    // The scroll is subtracted after rounding it down to whole image pixels, the same rounding
    // WindowToImage uses, so the result is the pixel's left or top edge. With Zoom 2 and ScrollX
    // 5, image x 6 gives 12 - 4 = 8, and WindowToImage(8) gives 4 + 2 = 6 again.
    return {Trunc(image.x * Zoom) - Trunc(Trunc(ScrollX / Zoom) * Zoom) + DisplayOriginX,
            Trunc(image.y * Zoom) - Trunc(Trunc(ScrollY / Zoom) * Zoom) + DisplayOriginY};
}

ViewPoint ViewTransform::ImageToSensor(ViewPoint image) const {
    // The image pixel is scaled by the binning and shifted by the sub-frame origin. With BinX 2
    // and OriginX 100, image x 10 is sensor x 120.
    return {image.x * FactorX() + OriginX, image.y * FactorY() + OriginY};
}

ViewPoint ViewTransform::WindowToSensor(ViewPoint window) const {
    return ImageToSensor(WindowToImage(window));
}

ViewPoint ViewTransform::SensorToWindow(ViewPoint sensor) const {
    // Integer division truncates toward zero, so sensor 121 and sensor 120 both map to image x 10
    // with BinX 2 and OriginX 100.
    return ImageToWindow({(sensor.x - OriginX) / FactorX(), (sensor.y - OriginY) / FactorY()});
}

ViewRect ViewTransform::SensorToWindow(const ViewRect& sensor) const {
    // Each corner is converted on its own and the result is not reordered, so the outline keeps
    // the order of the input rectangle.
    const ViewPoint a = SensorToWindow(ViewPoint{sensor.left, sensor.top});
    const ViewPoint b = SensorToWindow(ViewPoint{sensor.right, sensor.bottom});
    return {a.x, a.y, b.x, b.y};
}

std::string PixelReadout(const ViewTransform& transform, const CImagePlane& plane,
                         ViewPoint window) {
    // WindowToImage clamps into the plane, so GetPixel gets a row and column inside a non-empty
    // plane even with the cursor over the border.
    const ViewPoint image = transform.WindowToImage(window);
    const ViewPoint sensor = transform.ImageToSensor(image);
    return FormatText("(%d,%d) [%d,%d] Pixel=(%d)", image.x, image.y, sensor.x, sensor.y,
                      static_cast<int>(plane.GetPixel(image.x, image.y)));
}

RegionDrag::RegionDrag(const ViewTransform& transform, ViewPoint anchor)
    : transform_(transform), zoomStep_(transform.Zoom > 1 ? Trunc(transform.Zoom) : 0) {
    if (zoomStep_ > 0) {
        anchor.x = SnapDown(anchor.x, transform.DisplayOriginX, zoomStep_);
        anchor.y = SnapDown(anchor.y, transform.DisplayOriginY, zoomStep_);
    }
    anchor_ = anchor;
    end_ = anchor;
}

void RegionDrag::MoveTo(int x, int y) {
    // The cast wraps a 16-bit pattern into its signed value, so 0xFFFF becomes -1 and then 0. A
    // cursor left of or above the window clamps to the window's edge.
    x = std::max(static_cast<int>(static_cast<int16_t>(x)), 0);
    y = std::max(static_cast<int>(static_cast<int16_t>(y)), 0);
    if (zoomStep_ > 0) {
        // With zoom 3, origin 0 and anchor 6, a cursor at 10 snaps to 9 and then moves to 12, so
        // the frame spans 6..12. A cursor at 4 snaps to 3 and stays there, giving 3..6.
        x = SnapDown(x, transform_.DisplayOriginX, zoomStep_);
        y = SnapDown(y, transform_.DisplayOriginY, zoomStep_);
        // Include the zoomed pixel under the cursor when moving right or down of the anchor.
        if (x >= anchor_.x) x += zoomStep_;
        if (y >= anchor_.y) y += zoomStep_;
    }
    end_ = {x, y};
    // Any call sets the flag, even one that lands back on the anchor, so Selection() then returns
    // the converted rectangle instead of an empty one.
    moved_ = true;
}

std::string RegionDrag::StatusText() const {
    // WindowToSensor clamps each corner into the image, so a corner beyond the picture reports the
    // edge pixel. The differences keep their sign and are not ordered.
    const ViewPoint start = transform_.WindowToSensor(anchor_);
    const ViewPoint end = transform_.WindowToSensor(end_);
    return FormatText("[(%d,%d) (%d,%d)] dx: %d  dy: %d", start.x, start.y, end.x, end.y,
                      end.x - start.x, end.y - start.y);
}

ViewRect RegionDrag::Selection() const {
    // A default ViewRect is all zero, so IsEmpty() holds until the first MoveTo.
    if (!moved_) return {};
    // Both corners are converted before ordering, so the result is in sensor pixels whatever the
    // drag direction.
    return OrderedRect(transform_.WindowToSensor(anchor_), transform_.WindowToSensor(end_));
}
