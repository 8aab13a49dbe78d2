// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ViewMouse.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "base/OperatorHooks.h"
#include "image/ImagePlane.h"

// The filter is a child of the viewport, so it goes when the viewport does; mouse tracking makes
// moves arrive without a button held, which the live readout needs.
CViewMouse::CViewMouse(QWidget* viewport, Hooks hooks)
    : QObject(viewport), viewport_(viewport), hooks_(std::move(hooks)) {
    viewport_->setMouseTracking(true);
    viewport_->installEventFilter(this);
}

void CViewMouse::UpdateCursor() {
    // An unset AnalyzeRegionPending hook counts as nothing pending.
    const bool pending = hooks_.Target.AnalyzeRegionPending && hooks_.Target.AnalyzeRegionPending();
    // Other cursors (the wait cursor of a save) belong to the view.
    const Qt::CursorShape shape = viewport_->cursor().shape();
    if (pending && shape == Qt::ArrowCursor)
        viewport_->setCursor(Qt::CrossCursor);
    else if (!pending && shape == Qt::CrossCursor)
        viewport_->unsetCursor();
}

// Returns true only for a left press that starts a selection and the left release that ends it, so
// the viewport never sees those; every other event passes on.
bool CViewMouse::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_) return false;
    switch (event->type()) {
        case QEvent::Enter:
            UpdateCursor();
            return false;
        case QEvent::MouseMove:
            UpdateCursor();
            Move(static_cast<QMouseEvent*>(event)->position().toPoint());
            return false;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            return Press(mouse->position().toPoint());
        }
        case QEvent::MouseButtonRelease:
            // A release is taken only while a drag runs and only for the left button.
            if (!drag_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
                return false;
            Release();
            return true;
        case QEvent::Hide:
        case QEvent::UngrabMouse:
            // Losing the mouse ends the selection like a release.
            if (drag_) Release();
            return false;
        default:
            return false;
    }
}

bool CViewMouse::Press(const QPoint& at) {
    ViewTransform transform;
    // Without a picture there is no transform, so no selection can start.
    if (!hooks_.Transform || !hooks_.Transform(transform)) return false;
    const QWidget* grabber = QWidget::mouseGrabber();
    // Another widget holding the mouse grab keeps a selection from starting here.
    if (grabber && grabber != viewport_) return false;
    // The drag keeps the transform of the moment of the press, so the whole selection is measured
    // against that geometry.
    drag_.emplace(transform, ViewPoint{at.x(), at.y()});
    // The outline of the previous selection goes while the new one is drawn.
    viewport_->update();
    return true;
}

void CViewMouse::Move(const QPoint& at) {
    if (drag_) {
        drag_->MoveTo(at.x(), at.y());
        // While dragging, the status pane shows the selection's running text in place of the pixel
        // readout.
        SetStatusText(PaneMessage, drag_->StatusText());
        viewport_->update();
        return;
    }
    ViewTransform transform;
    const CImagePlane* plane = hooks_.Plane ? hooks_.Plane() : nullptr;
    // The readout needs both the plane and the transform; without either the status text is left
    // as it is.
    if (!plane || !hooks_.Transform || !hooks_.Transform(transform)) return;
    SetStatusText(PaneMessage, PixelReadout(transform, *plane, {at.x(), at.y()}));
}

void CViewMouse::Release() {
    // The drag is copied and cleared before the target is told, so IsSelecting() is already false
    // while the selection is handled.
    const RegionDrag drag = *drag_;
    drag_.reset();
    FinishRegionSelection(drag, hooks_.Target);
    UpdateCursor();
    viewport_->update();
}

void CViewMouse::PaintDragFrame(QPainter& painter) const {
    if (!drag_ || !drag_->Moved()) return;
    const ViewRect frame = drag_->Frame();
    if (frame.IsEmpty()) return;
    painter.save();
    // XOR with white flips every channel, so the band stays visible on light and dark pixels
    // alike.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline on the frame's outermost pixels: the stroke adds the pen's width.
    painter.drawRect(frame.left, frame.top, frame.right - frame.left - 1,
                     frame.bottom - frame.top - 1);
    painter.restore();
}
