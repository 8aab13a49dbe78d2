// SPDX-License-Identifier: GPL-3.0-or-later
// An image window as the analysis windows see it, with a record of the view updates they ask for.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/ActiveImage.h"
#include "image/ImagePlane.h"

// Readable failure output for line texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

struct FakeImageWindow {
    std::unique_ptr<CImagePlane> plane = std::make_unique<CImagePlane>();
    std::string title = "image.fit";
    std::vector<int> updateHints;

    ActiveImage Image() {
        ActiveImage image;
        image.Document = this;
        image.Plane = [this] { return plane.get(); };
        image.Title = [this] { return title; };
        image.UpdateAllViews = [this](int hint) { updateHints.push_back(hint); };
        return image;
    }
};

inline void SendMouse(QWidget& widget, QEvent::Type type, QPoint pos,
                      Qt::MouseButtons buttons = Qt::LeftButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), widget.mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}
