// SPDX-License-Identifier: GPL-3.0-or-later
// The image view's coordinate systems: window pixels (mouse, drawing), image pixels (the plane's
// columns and rows) and sensor pixels (absolute, unbinned; the selection and the grab sub-frame
// use them so that a region keeps its meaning whatever the zoom, scroll or binning). All
// conversions truncate toward zero. Qt-free so that the rules are tested without a window.
#pragma once

#include <string>

class CImagePlane;

struct ViewPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ViewPoint&) const = default;
};

// A rectangle in window or sensor pixels, corners ordered; right and bottom exclusive.
struct ViewRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const ViewRect&) const = default;
};

// The rectangle spanned by two points, corners ordered.
ViewRect OrderedRect(ViewPoint a, ViewPoint b);

struct ViewTransform {
    // The view's state.
    double Zoom = 1.0;
    int ScrollX = 0;  // scroll position in window pixels
    int ScrollY = 0;
    int DisplayOriginX = 0;  // window position of the picture while it is smaller than the window
    int DisplayOriginY = 0;
    // The plane's geometry.
    int Width = 0;
    int Height = 0;
    int BinX = 0;  // 0: binning not recorded (files)
    int BinY = 0;
    int OriginX = 0;
    int OriginY = 0;

    // Copies the plane's size, binning and sub-frame origin.
    void SetPlane(const CImagePlane& plane);

    // Always a pixel inside the image: points in the grey border read the nearest edge pixel.
    ViewPoint WindowToImage(ViewPoint window) const;
    ViewPoint ImageToWindow(ViewPoint image) const;
    ViewPoint ImageToSensor(ViewPoint image) const;
    ViewPoint WindowToSensor(ViewPoint window) const;
    ViewPoint SensorToWindow(ViewPoint sensor) const;
    // A sensor rectangle's outline in window pixels.
    ViewRect SensorToWindow(const ViewRect& sensor) const;

    // A zero binning factor counts as 1, each axis on its own, so a plane read from a file with
    // only one factor recorded never divides by zero.
    int FactorX() const { return BinX != 0 ? BinX : 1; }
    int FactorY() const { return BinY != 0 ? BinY : 1; }
};

// Live readout of the pixel under the cursor: "(x,y) [sensor x,sensor y] Pixel=(value)".
std::string PixelReadout(const ViewTransform& transform, const CImagePlane& plane,
                         ViewPoint window);

// The rubber band of a region selection, from the button press to its release. At zooms above 1
// it covers whole zoomed pixels: the anchor snaps to the near edge of the pixel under it, the
// moving corner to the far edge of the pixel under the cursor.
class RegionDrag {
  public:
    RegionDrag(const ViewTransform& transform, ViewPoint anchor);

    // A mouse move, in the signed 16-bit window coordinates the mouse reports.
    void MoveTo(int x, int y);

    ViewPoint Anchor() const { return anchor_; }
    ViewPoint End() const { return end_; }
    bool Moved() const { return moved_; }
    // The frame to draw, in window pixels.
    ViewRect Frame() const { return OrderedRect(anchor_, end_); }
    // "[(x0,y0) (x1,y1)] dx: d  dy: d" in sensor pixels, end minus start (negative up or left).
    std::string StatusText() const;
    // The selected region in sensor pixels; empty after a click without movement.
    ViewRect Selection() const;

  private:
    ViewTransform transform_;
    int zoomStep_;  // whole zoom factor when above 1, else 0
    ViewPoint anchor_;
    ViewPoint end_;
    bool moved_ = false;
};
