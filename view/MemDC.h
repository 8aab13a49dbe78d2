// SPDX-License-Identifier: GPL-3.0-or-later
// Off-screen drawing for a paint: callers draw in the target's coordinates, and the finished
// picture reaches the target in one copy, so a repaint never flickers.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>

class QPaintDevice;

class CMemDC {
  public:
    // Qt already composes ordinary widgets in an off-screen backing store and images are
    // memory, so those are drawn on directly (as a printer surface would be). Only a widget
    // that paints straight onto the screen (Qt::WA_PaintOnScreen) gets an image of the clip
    // box that is copied onto it when this object goes.
    CMemDC(QPaintDevice* target, const QRect& clip);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter& Painter() { return *painter_; }
    const QRect& ClipBox() const { return clip_; }
    bool IsBuffered() const { return !offscreen_.isNull(); }

  private:
    QPaintDevice* target_;
    QRect clip_;
    QImage offscreen_;
    std::optional<QPainter> painter_;
};
