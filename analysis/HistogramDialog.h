// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Histogram" window: the histogram of the active image, and the image's display
// levels set by dragging two markers under the plot or by typing them. The main window owns the
// one instance and opens and closes it; while closed it keeps only the current image.
#pragma once

#include <QImage>
#include <QPoint>
#include <array>
#include <vector>

#include "analysis/ActiveImage.h"
#include "analysis/FloatingWindow.h"
#include "image/HistogramColumns.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CHistogramDialog : public CFloatingWindow {
    Q_OBJECT

  public:
    static constexpr int kMarkerSize = 8;

    explicit CHistogramDialog(QWidget* owner = nullptr);
    ~CHistogramDialog() override;

    // Opens the window floating over owner; does nothing while it is open.
    bool Create(QWidget* owner);
    // Closes it, saving its place; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // The image whose histogram is shown; recomputes everything while open.
    void SetImage(ActiveImage image);
    const ActiveImage& Image() const { return image_; }

    void RebuildColumns();
    // -1 until the plot exists and columns have been computed.
    int ValueToX(int value) const;
    int XToValue(int x) const;

    // State, for the main window's tests and ours.
    int RangeLow() const { return range_.low; }
    int RangeHigh() const { return range_.high; }
    const std::vector<int>& Columns() const { return columns_; }
    double ColumnScale() const { return columnScale_; }
    bool MarkersPlaced() const { return markersPlaced_; }
    QString LabelText(int index) const;
    QRect LabelRect(int index) const;
    QLineEdit* MinEdit() const { return minEdit_; }
    QLineEdit* MaxEdit() const { return maxEdit_; }
    QPushButton* UpdateButton() const { return updateButton_; }
    QRect PlotRect() const { return plot_; }
    QPoint BlackMarkerPos() const { return blackMarker_; }
    QPoint WhiteMarkerPos() const { return whiteMarker_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    enum class Drag { None, Black, White };

    void BuildControls();
    void OnUpdate();
    PlotEdges Edges() const;
    bool CanDrag() const;
    void EndDrag();
    void ShowLevels(const CImagePlane& plane);
    void PlaceLabels();

    ActiveImage image_;
    bool open_ = false;
    bool built_ = false;

    HistogramRange range_;
    std::vector<int> columns_;
    double columnScale_ = 0;
    bool markersPlaced_ = false;

    QRect plot_;
    int contentWidth_ = 0;
    std::array<QLabel*, 5> labels_{};
    QLineEdit* minEdit_ = nullptr;
    QLineEdit* maxEdit_ = nullptr;
    QPushButton* updateButton_ = nullptr;

    QImage blackMarkerImage_;
    QImage whiteMarkerImage_;
    QPoint blackMarker_;  // top-left corners in client coordinates
    QPoint whiteMarker_;
    Drag drag_ = Drag::None;
    int grabOffset_ = 0;
};
