// SPDX-License-Identifier: GPL-3.0-or-later
// The scrolling, zooming window that shows one document's image: it paints the document's
// display bitmap scaled by a power-of-two zoom, centres it on grey when it is smaller than the
// window, outlines the document's selection and keeps the zoom and size panes current.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QSize>

#include "document/Document.h"
#include "image/DisplayBitmap.h"
#include "image/ImageRect.h"
#include "image/ViewTransform.h"
#include "view/ViewMouse.h"

class CLumentaDoc;

class CLumentaView : public QAbstractScrollArea, public IDocumentView {
    Q_OBJECT
  public:
    static constexpr double ZoomSteps[] = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32, 64, -1};
    static constexpr double MinZoom = 0.0625;
    static constexpr double MaxZoom = 64;

    explicit CLumentaView(CLumentaDoc* document, QWidget* parent = nullptr);
    ~CLumentaView() override;

    CLumentaDoc* GetDocument() const { return document_; }

    // Runs once when the window is first shown: builds the picture (kHintInitial), then sets a
    // scrollable size of 100 x 100.
    void OnInitialUpdate();
    void OnUpdate(int hint) override;

    // Display through an automatic midtones stretch instead of the linear levels; a program-wide
    // choice kept in the settings, read at every build. Off by default.
    static bool AutoStretchEnabled();
    static void SetAutoStretchEnabled(bool enabled);
    // Builds the picture again from the same image after a change of display mode, keeping the
    // zoom, scroll place and selection.
    void RedrawPicture();

    void SetZoom(double zoom);
    void ZoomIn();
    void ZoomOut();
    // The largest step at which the whole picture fits the client area with room to spare.
    void ZoomFit();
    // The reduction step (0: none) at which this view will draw a frame of the given size: the
    // zoom it has for a picture of that size, or the zoom it will fit a new size to.
    int ReductionStepFor(int width, int height) const;
    // The same for the document's first view, 0 without one; known before the frame comes, so
    // the frame's reduction can be made with its picture.
    static int ReductionStepFor(const CLumentaDoc& document, int width, int height);
    void ShowViewStatus(bool show);
    // Called by the main window when this view becomes active (or stops being so).
    void OnActivateView(bool activate);

    double Zoom() const { return zoom_; }
    bool HasPicture() const { return bitmap_.cachedWidth > 0 && bitmap_.bits; }
    // The whole picture, filled first if a frame's came as its reduction alone.
    const DisplayBitmap& Bitmap();
    // Window position of the picture's upper-left corner while it is smaller than the window.
    QPoint DisplayOrigin() const { return displayOrigin_; }
    QSize ScrollSize() const { return scrollSize_; }
    QPoint ScrollPosition() const;

    // Sensor and image pixels to window pixels, with the zoom, scroll and origin of the last
    // paint.
    QPoint ImageToWindow(int ix, int iy) const;
    QPoint SensorToWindow(int x, int y) const;
    // The zoom, scroll position, display origin and the plane's geometry, for the transforms.
    ViewTransform Transform() const;
    // Readout, region selection and crosshair.
    CViewMouse* Mouse() const { return mouse_; }

    // Paints the client area's part clip with painter (window coordinates).
    void PaintView(QPainter& painter, const QRect& clip);

  signals:
    // The picture was rebuilt (rebuilt; newFrame when a grabbed frame arrived in it) or the view
    // became active: the main window hands the document to the analysis windows.
    void ImageAnnounced(CLumentaView* view, bool rebuilt, bool newFrame);
    // The view is going away: nothing may keep its document as the current image.
    void Closing(CLumentaView* view);
    // A region selected in the "Grab Window" (sensor pixels), for the grab control panel.
    void GrabRegionSelected(const ImageRect& region);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Ctrl with the wheel zooms about the cursor; the wheel alone scrolls.
    void wheelEvent(QWheelEvent* event) override;

  private:
    CViewMouse::Hooks MouseHooks();
    // The largest zoom step at which a picture of this size fits the client area with room.
    double FitZoom(double width, double height) const;
    void BuildPicture(int hint);
    void SetScrollSizes(QSize size);
    void UpdateScrollBars();
    void UpdateOrigin();
    void DrawSelection(QPainter& painter);
    const QImage& ReducedPicture();
    // Fills the picture's bits when they were left stale; false when there are none to draw.
    bool CompleteBitmap();

    CLumentaDoc* document_;
    CViewMouse* mouse_ = nullptr;
    double zoom_ = 1.0;
    DisplayBitmap bitmap_;
    QPoint displayOrigin_;
    QSize scrollSize_;
    // The whole picture reduced, for zooms below 1; rebuilt when the bitmap or zoom changes.
    QImage reduced_;
    // The reduction that came with a grabbed frame's picture, until a paint takes it.
    BitmapReduction readyReduction_;
    double reducedZoom_ = 0;
    bool reducedStale_ = true;
    int wheelDelta_ = 0;
};
