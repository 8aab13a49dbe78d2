// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/MemDC.h"

#include <QWidget>

// Only a widget painting straight on screen, with a non-empty clip, gets an image; any other
// target is drawn on directly.
CMemDC::CMemDC(QPaintDevice* target, const QRect& clip) : target_(target), clip_(clip) {
    const auto* widget = dynamic_cast<QWidget*>(target);
    if (widget && widget->testAttribute(Qt::WA_PaintOnScreen) && !clip.isEmpty()) {
        offscreen_ = QImage(clip.size(), QImage::Format_RGB32);
        painter_.emplace(&offscreen_);
        // Shifting by the clip's corner keeps callers in target coordinates: with a clip at (100,
        // 50), a point drawn there lands on the image's pixel (0, 0).
        painter_->translate(-clip.topLeft());
    } else {
        painter_.emplace(target);
        painter_->setClipRect(clip);
    }
}

CMemDC::~CMemDC() {
    // Ends the painter first, so the off-screen image is finished before it is copied onto the
    // target.
    painter_.reset();
    if (!offscreen_.isNull()) {
        QPainter copy(target_);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(clip_.topLeft(), offscreen_);
    }
}
