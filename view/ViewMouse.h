// SPDX-License-Identifier: GPL-3.0-or-later
// Mouse behaviour of the image view, watching the view's viewport: the live pixel readout in
// status pane 0, the rubber-band region selection with its running text, and the crosshair while
// the document waits for a region to analyse. The view tells it, through hooks, how its picture
// lies in the window and where the selection goes; it draws the rubber band at the end of its
// own painting.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "image/RegionSelection.h"
#include "image/ViewTransform.h"

class CImagePlane;
class QPainter;
class QWidget;

class CViewMouse : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        // Fills the transform and returns true while the view has a picture.
        std::function<bool(ViewTransform&)> Transform;
        std::function<const CImagePlane*()> Plane;
        SelectionTarget Target;
    };

    CViewMouse(QWidget* viewport, Hooks hooks);

    bool IsSelecting() const { return drag_.has_value(); }
    // Draws the rubber band, inverting what lies under it; nothing while no selection runs.
    void PaintDragFrame(QPainter& painter) const;
    // Crosshair while an analysis waits for a region, the normal arrow otherwise.
    void UpdateCursor();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool Press(const QPoint& at);
    void Move(const QPoint& at);
    void Release();

    QWidget* viewport_;
    Hooks hooks_;
    std::optional<RegionDrag> drag_;
};
