// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/LumentaView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "document/LumentaDoc.h"
#include "image/BitmapRows.h"
#include "view/MemDC.h"
#include "view/ViewMouse.h"

namespace {

// Grey filled wherever no picture pixel is drawn, for the whole view when there is no picture, and
// for a reduced picture that can't be made.
const QColor kBackground(127, 127, 127);
constexpr const char* kViewSection = "View";
// Stored as an int; only the value 1 turns auto stretch on, so a missing entry (read as 0) means
// off.
constexpr const char* kAutoStretchKey = "AutoStretch";

// The whole factor by which a picture drawn at zoom is reduced first; 0 at zoom 1 and above.
int ReductionStep(double zoom) {
    // Truncates: zoom 0.25 gives step 4, and zoom 0.3 gives 1 / 0.3 = 3.33, so step 3.
    return zoom < 1 ? static_cast<int>(1 / zoom) : 0;
}

}  // namespace

CLumentaView::CLumentaView(CLumentaDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document) {
    // The paint covers every client pixel, so nothing needs erasing first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setFrameShape(QFrame::NoFrame);
    // Paired with RemoveView in the destructor, so the document's view list holds this view only
    // while it lives.
    document_->AddView(this);
    // While the document saves, the viewport shows a wait cursor; unsetCursor afterwards hands
    // back to whatever cursor is otherwise set.
    connect(document_, &CLumentaDoc::SavingChanged, this, [this](bool saving) {
        if (saving)
            viewport()->setCursor(Qt::WaitCursor);
        else
            viewport()->unsetCursor();
    });
    mouse_ = new CViewMouse(viewport(), MouseHooks());
}

// Joins the mouse handler to this view and its document. Transform answers false without a picture
// or plane, so the mouse then does nothing. Selections go back and forth between the document's
// ImageRect and the mouse's ViewRect with the same four corners.
CViewMouse::Hooks CLumentaView::MouseHooks() {
    CViewMouse::Hooks hooks;
    hooks.Transform = [this](ViewTransform& transform) {
        if (!HasPicture() || !document_->Plane) return false;
        transform = Transform();
        return true;
    };
    hooks.Plane = [this]() -> const CImagePlane* {
        return HasPicture() ? document_->Plane.get() : nullptr;
    };
    SelectionTarget& target = hooks.Target;
    target.Selection = [this] {
        const ImageRect& s = document_->Selection;
        return ViewRect{s.left, s.top, s.right, s.bottom};
    };
    target.SetSelection = [this](const ViewRect& r) {
        // An empty view rectangle is stored as a default ImageRect, not as corners that merely
        // enclose nothing.
        document_->SetSelection(r.IsEmpty() ? ImageRect{}
                                            : ImageRect{r.left, r.top, r.right, r.bottom});
    };
    target.AnalyzeRegionPending = [this] { return document_->AnalyzeRegionPending; };
    target.AnalyzeRegion = [this] { document_->AnalyzeRegion(); };
    target.IsGrabWindow = [this] { return document_->IsGrabWindow; };
    target.SetGrabRegion = [this](const ViewRect& r) {
        // A finished grab region leaves the view as a signal and is not written into the document
        // here.
        emit GrabRegionSelected(ImageRect{r.left, r.top, r.right, r.bottom});
    };
    return hooks;
}

CLumentaView::~CLumentaView() {
    // The view leaves the document's list before Closing is emitted.
    document_->RemoveView(this);
    emit Closing(this);
}

void CLumentaView::OnInitialUpdate() {
    OnUpdate(kHintInitial);
    SetScrollSizes(QSize(100, 100));
}

void CLumentaView::OnUpdate(int hint) {
    BuildPicture(hint);
}

// Clears the selection first, because a new picture makes the old one meaningless. A picture
// prepared with a grabbed frame is taken when ready; otherwise the bitmap is built here. On
// NothingToBuild or Failed the old bitmap and zoom stay as they are.
void CLumentaView::BuildPicture(int hint) {
    document_->Selection = ImageRect{};
    const bool autoStretch = AutoStretchEnabled();
    // A grabbed frame comes with its picture built off this thread.
    const int step = ReductionStep(zoom_);
    DisplayBuildResult result = document_->Plane ? TakeReadyPicture(bitmap_, readyReduction_, step,
                                                                    *document_->Plane, autoStretch)
                                                 : DisplayBuildResult::NothingToBuild;
    // Step 0 matches no step ReducedPicture computes, so pixels left by an earlier frame can't be
    // copied in by mistake.
    if (result == DisplayBuildResult::NothingToBuild) readyReduction_.step = 0;
    if (result == DisplayBuildResult::NothingToBuild)
        result = BuildDisplayBitmap(bitmap_, document_->Plane.get(), autoStretch);
    if (result == DisplayBuildResult::NothingToBuild || result == DisplayBuildResult::Failed)
        return;
    // Any successful build makes the cached reduced picture out of date.
    reducedStale_ = true;
    if (hint == kHintRebuild || hint == kHintNewFrame)
        emit ImageAnnounced(this, true, hint == kHintNewFrame);
    // A new size gets a fresh fitting zoom; the same size keeps the user's zoom and only refreshes
    // the scroll range.
    if (result == DisplayBuildResult::BuiltNewSize) {
        ZoomFit();
    } else {
        SetScrollSizes(QSize(static_cast<int>(bitmap_.cachedWidth * zoom_),
                             static_cast<int>(bitmap_.cachedHeight * zoom_)));
        viewport()->update();
    }
}

bool CLumentaView::AutoStretchEnabled() {
    return ReadSettingInt(kViewSection, kAutoStretchKey, 0) == 1;
}

void CLumentaView::SetAutoStretchEnabled(bool enabled) {
    WriteSettingInt(kViewSection, kAutoStretchKey, enabled ? 1 : 0);
}

void CLumentaView::RedrawPicture() {
    // The same pixels drawn another way: size, zoom, scroll place and selection all stay.
    const DisplayBuildResult result =
        BuildDisplayBitmap(bitmap_, document_->Plane.get(), AutoStretchEnabled());
    // On failure or nothing to build the old bitmap keeps being shown.
    if (result != DisplayBuildResult::Built && result != DisplayBuildResult::BuiltNewSize) return;
    // The ready reduction was made from the earlier drawing, so it is dropped.
    readyReduction_.step = 0;
    reducedStale_ = true;
    if (result == DisplayBuildResult::BuiltNewSize) ZoomFit();
    viewport()->update();
}

void CLumentaView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || !HasPicture())
        return QAbstractScrollArea::wheelEvent(event);
    event->accept();
    // A fine-grained wheel sends parts of a notch; whole notches zoom.
    wheelDelta_ += event->angleDelta().y();
    // DefaultDeltasPerStep is 120: four events of 30 add up to one notch. Division truncates
    // toward zero, so -130 is -1 notch with -10 kept for the next event.
    const int notches = wheelDelta_ / QWheelEvent::DefaultDeltasPerStep;
    if (notches == 0) return;
    wheelDelta_ -= notches * QWheelEvent::DefaultDeltasPerStep;

    // The picture point under the cursor stays under it.
    const QPointF at = event->position();
    // The origin must be current before the point under the cursor is found, because it moves
    // whenever the zoomed picture is narrower than the window.
    UpdateOrigin();
    const QPoint scroll = ScrollPosition();
    // With zoom 1, origin 0, scroll 0 and the cursor at x = 100, px is 100. After zooming to 2,
    // the scroll value is 200 - 100 = 100, which puts picture column 100 back under the cursor.
    // Values outside the scroll range are clamped by the scroll bar.
    const double px = (at.x() - displayOrigin_.x() + scroll.x()) / zoom_;
    const double py = (at.y() - displayOrigin_.y() + scroll.y()) / zoom_;
    for (int i = 0; i < std::abs(notches); ++i) notches > 0 ? ZoomIn() : ZoomOut();
    UpdateOrigin();
    horizontalScrollBar()->setValue(
        static_cast<int>(std::lround(px * zoom_ - (at.x() - displayOrigin_.x()))));
    verticalScrollBar()->setValue(
        static_cast<int>(std::lround(py * zoom_ - (at.y() - displayOrigin_.y()))));
}

void CLumentaView::SetZoom(double zoom) {
    // Clamped to MinZoom .. MaxZoom. The scroll area is one picture pixel larger than the picture
    // each way, so a 20-pixel-wide picture at zoom 4 scrolls over 84 pixels.
    zoom_ = std::clamp(zoom, MinZoom, MaxZoom);
    SetScrollSizes(QSize(static_cast<int>((bitmap_.cachedWidth + 1) * zoom_),
                         static_cast<int>((bitmap_.cachedHeight + 1) * zoom_)));
    ShowViewStatus(true);
    viewport()->update();
}

void CLumentaView::ZoomIn() {
    // ZoomSteps ends at its first entry that is not above 0. The first entry above the current
    // zoom is taken; if none exists, SetZoom with the unchanged zoom still refreshes the scroll
    // range, status and paint.
    for (const double* step = ZoomSteps; *step > 0; ++step) {
        if (*step > zoom_) {
            SetZoom(*step);
            return;
        }
    }
    SetZoom(zoom_);
}

void CLumentaView::ZoomOut() {
    double chosen = zoom_;
    // Keeps the last entry, in table order, that is below the current zoom; if none is, the zoom
    // stays.
    for (const double* step = ZoomSteps; *step > 0; ++step)
        if (*step < zoom_) chosen = *step;
    SetZoom(chosen);
}

double CLumentaView::FitZoom(double width, double height) const {
    const int cw = viewport()->width();
    const int ch = viewport()->height();
    // Returned even when no entry lets the picture fit.
    double chosen = ZoomSteps[0];
    for (const double* step = ZoomSteps; *step > 0; ++step) {
        // The picture must fit strictly inside the viewport both ways. With entries 1, 2, 4, a 300
        // x 200 picture in an 800 x 600 viewport stops at 4 (1200 is not below 800) and returns 2.
        if (!(width * *step < cw && height * *step < ch)) break;
        chosen = *step;
    }
    return chosen;
}

void CLumentaView::ZoomFit() {
    if (!HasPicture()) return;
    SetZoom(FitZoom(bitmap_.cachedWidth, bitmap_.cachedHeight));
}

int CLumentaView::ReductionStepFor(int width, int height) const {
    // A picture of the current size keeps the zoom the user chose; any other size would be fitted
    // anew by BuildPicture's ZoomFit, so the fit zoom predicts its step.
    if (HasPicture() && bitmap_.cachedWidth == width && bitmap_.cachedHeight == height)
        return ReductionStep(zoom_);
    return ReductionStep(FitZoom(width, height));
}

int CLumentaView::ReductionStepFor(const CLumentaDoc& document, int width, int height) {
    // Only the first view that is a CLumentaView decides; with none, 0 means no reduction.
    for (IDocumentView* view : document.Views())
        if (auto* lumenta = dynamic_cast<CLumentaView*>(view))
            return lumenta->ReductionStepFor(width, height);
    return 0;
}

void CLumentaView::ShowViewStatus(bool show) {
    if (show) {
        // Truncated to whole percent: zoom 0.333 shows 33%.
        SetStatusText(PaneZoom, FormatText("%d%%", static_cast<int>(zoom_ * 100)));
        SetStatusText(PanePictureSize,
                      FormatText("%dx%d", bitmap_.cachedWidth, bitmap_.cachedHeight));
    } else {
        SetStatusText(PaneZoom, " ");
        SetStatusText(PanePictureSize, " ");
        SetStatusText(PaneMessage, "Ready.");
    }
}

void CLumentaView::OnActivateView(bool activate) {
    if (!activate) return;
    emit ImageAnnounced(this, false, false);
    ShowViewStatus(HasPicture());
}

QPoint CLumentaView::ScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CLumentaView::SetScrollSizes(QSize size) {
    scrollSize_ = size;
    UpdateScrollBars();
}

void CLumentaView::UpdateScrollBars() {
    const QSize page = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // The range is what lies beyond one page, never below 0: 84 pixels of content in a 200-pixel
    // viewport give range 0 .. 0.
    h->setRange(0, std::max(0, scrollSize_.width() - page.width()));
    v->setRange(0, std::max(0, scrollSize_.height() - page.height()));
    h->setPageStep(std::max(1, page.width()));
    v->setPageStep(std::max(1, page.height()));
    // One arrow click scrolls a tenth of a page, at least one pixel.
    h->setSingleStep(std::max(1, page.width() / 10));
    v->setSingleStep(std::max(1, page.height() / 10));
}

bool CLumentaView::viewportEvent(QEvent* event) {
    // The client area changes with the window and when a scroll bar comes or goes.
    if (event->type() == QEvent::Resize) UpdateScrollBars();
    return QAbstractScrollArea::viewportEvent(event);
}

void CLumentaView::scrollContentsBy(int, int) {
    // Repaint everything instead of moving pixels: at zoom 2 and above the picture moves in
    // whole zoomed pixels, and the selection outline is drawn afresh at its new place, so
    // nothing stale stays behind.
    viewport()->update();
}

void CLumentaView::UpdateOrigin() {
    const int cw = viewport()->width();
    const int ch = viewport()->height();
    // Centres a picture smaller than the viewport: 20 pixels at zoom 4 in a 200-pixel-wide
    // viewport give x = (200 - 80) / 2 = 60. A larger picture starts at 0.
    const int x = (cw - static_cast<int>(bitmap_.cachedWidth * zoom_)) / 2;
    const int y = (ch - static_cast<int>(bitmap_.cachedHeight * zoom_)) / 2;
    displayOrigin_ = QPoint(std::max(0, x), std::max(0, y));
}

// A snapshot of the current mapping. The display origin is whatever the last UpdateOrigin call
// left.
ViewTransform CLumentaView::Transform() const {
    ViewTransform transform;
    transform.Zoom = zoom_;
    const QPoint scroll = ScrollPosition();
    transform.ScrollX = scroll.x();
    transform.ScrollY = scroll.y();
    transform.DisplayOriginX = displayOrigin_.x();
    transform.DisplayOriginY = displayOrigin_.y();
    if (document_->Plane) transform.SetPlane(*document_->Plane);
    return transform;
}

QPoint CLumentaView::ImageToWindow(int ix, int iy) const {
    const ViewPoint p = Transform().ImageToWindow({ix, iy});
    return QPoint(p.x, p.y);
}

QPoint CLumentaView::SensorToWindow(int x, int y) const {
    // Without a plane, sensor coordinates pass through unchanged.
    if (!document_->Plane) return QPoint(x, y);
    const ViewPoint p = Transform().SensorToWindow(ViewPoint{x, y});
    return QPoint(p.x, p.y);
}

bool CLumentaView::CompleteBitmap() {
    return CompleteDisplayBitmap(bitmap_, document_->Plane.get());
}

const DisplayBitmap& CLumentaView::Bitmap() {
    // The completion result is ignored here; the bitmap is returned in whatever state it is in.
    CompleteBitmap();
    return bitmap_;
}

// Cached: rebuilt only when a build marked it stale or the zoom changed since the last time. Zoom
// 0.25 with a 1001 x 600 picture gives step 4 and a 251 x 150 image.
const QImage& CLumentaView::ReducedPicture() {
    if (reducedStale_ || reducedZoom_ != zoom_) {
        const int step = static_cast<int>(1 / zoom_);
        const int width = (bitmap_.cachedWidth + step - 1) / step;
        const int height = (bitmap_.cachedHeight + step - 1) / step;
        if (reduced_.width() != width || reduced_.height() != height)
            reduced_ = QImage(width, height, QImage::Format_RGB32);
        const BitmapReduction& ready = readyReduction_;
        if (!reduced_.isNull() && width > 0 && height > 0) {
            // The prepared pixels are used only if made for exactly this step and size. They are
            // packed width words per row, so each row is copied to its own scan line.
            if (ready.step == step && ready.width == width && ready.height == height) {
                // Made with the frame's picture, off this thread.
                for (int y = 0; y < height; ++y)
                    std::memcpy(reduced_.scanLine(y),
                                ready.pixels.data() + static_cast<size_t>(y) * width,
                                static_cast<size_t>(width) * 4);
            } else if (CompleteBitmap()) {
                ReduceBitmap(bitmap_, step, ReductionForStep(step),
                             reinterpret_cast<uint32_t*>(reduced_.bits()),
                             static_cast<size_t>(reduced_.bytesPerLine() / 4));
            } else {
                // Without a complete bitmap the reduced picture is plain background. It is still
                // marked current, so it is not retried until the next build or zoom change.
                reduced_.fill(kBackground);
            }
        }
        reducedZoom_ = zoom_;
        reducedStale_ = false;
    }
    return reduced_;
}

void CLumentaView::PaintView(QPainter& painter, const QRect& clip) {
    if (!HasPicture()) {
        painter.fillRect(clip, kBackground);
        return;
    }
    const int cw = viewport()->width();
    const int ch = viewport()->height();
    const int width = bitmap_.cachedWidth;
    const int height = bitmap_.cachedHeight;
    const QPoint scroll = ScrollPosition();
    UpdateOrigin();
    const QPoint origin = displayOrigin_;

    QRect picture;
    if (zoom_ >= 1) {
        // Zooms of 1 and above are drawn as whole multiples; x0 and y0 are the first picture
        // column and row the scroll position reaches.
        const int z = static_cast<int>(zoom_);
        const int x0 = scroll.x() / z;
        const int y0 = scroll.y() / z;
        // One column and row more than fit, so the partly visible last ones are drawn too;
        // the source never reaches outside the picture.
        const int columns = std::min(cw / z + 1, width - x0);
        const int rows = std::min(ch / z + 1, height - y0);
        if (columns > 0 && rows > 0 && CompleteBitmap()) {
            // The bitmap's bytes are the painter's own 32-bit form: drawn where they lie.
            const QImage whole(bitmap_.bits.get(), width, height,
                               static_cast<qsizetype>(bitmap_.Stride()), QImage::Format_RGB32);
            picture = QRect(origin.x(), origin.y(), columns * z, rows * z);
            painter.drawImage(picture, whole, QRect(x0, y0, columns, rows));
        }
    } else {
        const QImage& reduced = ReducedPicture();
        // At zooms below 1 a window pixel is a whole number of picture pixels, so the reduced
        // picture's pixel (sx + x) is exactly what column sx / Z + x / Z shows.
        const QRect source = QRect(scroll, QSize(cw, ch)).intersected(reduced.rect());
        if (!source.isEmpty()) {
            picture = QRect(origin, source.size());
            painter.drawImage(origin, reduced, source);
        }
    }

    // Grey only where the picture does not reach.
    for (const QRect& band : QRegion(clip).subtracted(QRegion(picture)))
        painter.fillRect(band, kBackground);

    // Drawn after the picture and background, so both outlines invert the final pixels.
    DrawSelection(painter);
    mouse_->PaintDragFrame(painter);
}

void CLumentaView::DrawSelection(QPainter& painter) {
    const ImageRect& selection = document_->Selection;
    // A new selection is being drawn: the old outline is off the screen until it ends.
    if (mouse_->IsSelecting()) return;
    if (selection.right <= selection.left || selection.bottom <= selection.top) return;
    const QPoint a = SensorToWindow(selection.left, selection.top);
    const QPoint b = SensorToWindow(selection.right, selection.bottom);
    // The corners are put in order, so a mapping that flips an axis still gives a positive width
    // and height.
    const int left = std::min(a.x(), b.x());
    const int top = std::min(a.y(), b.y());
    const int right = std::max(a.x(), b.x());
    const int bottom = std::max(a.y(), b.y());
    if (right - left < 1 || bottom - top < 1) return;
    // Four one-pixel bands that never overlap, so every outline pixel is inverted exactly
    // once and drawing the outline twice removes it.
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    const int w = right - left;
    const int h = bottom - top;
    // A 5 x 3 outline inverts 5 pixels on top, 5 on the bottom and 1 on each side; a 1-pixel-wide
    // one gets no right side, so its only column is not inverted twice.
    painter.fillRect(QRect(left, top, w, 1), Qt::white);
    if (h > 1) painter.fillRect(QRect(left, bottom - 1, w, 1), Qt::white);
    if (h > 2) {
        painter.fillRect(QRect(left, top + 1, 1, h - 2), Qt::white);
        if (w > 1) painter.fillRect(QRect(right - 1, top + 1, 1, h - 2), Qt::white);
    }
    painter.restore();
}

void CLumentaView::paintEvent(QPaintEvent* event) {
    // The paint is limited to the event's rectangle, and every pixel in it is covered by picture
    // or background.
    CMemDC dc(viewport(), event->rect());
    PaintView(dc.Painter(), event->rect());
}
