// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/HistogramDialog.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "analysis/DialogUnits.h"
#include "analysis/WindowPlacement.h"
#include "base/SettingsStore.h"
#include "image/ImagePlane.h"

namespace {

constexpr const char* kSection = "Histogram";

// Red wedge, set in the rightmost r + 1 pixels of row r; the white-level marker is its mirror.
QImage MarkerImage(bool mirrored) {
    const int size = CHistogramDialog::kMarkerSize;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int r = 0; r < size; ++r)
        for (int c = size - 1 - r; c < size; ++c)
            image.setPixelColor(mirrored ? size - 1 - c : c, r, QColor(255, 0, 0));
    return image;
}

// A field read as a signed decimal number; anything else reads 0, like an empty field.
int FieldValue(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

CHistogramDialog::CHistogramDialog(QWidget* owner)
    : CFloatingWindow(owner, QStringLiteral("Histogram")),
      blackMarkerImage_(MarkerImage(false)),
      whiteMarkerImage_(MarkerImage(true)) {
    BuildControls();
}

CHistogramDialog::~CHistogramDialog() {
    Destroy();
}

void CHistogramDialog::BuildControls() {
    const DialogUnits du(font());
    plot_ = du.Rect(4, 4, 178, 54);

    // Placed under their values once there is a range (PlaceLabels).
    const int labelX[5] = {4, 40, 82, 123, 160};
    for (int i = 0; i < 5; ++i) {
        labels_[i] = new QLabel(this);
        labels_[i]->setGeometry(du.Rect(labelX[i], 64, 19, 8));
        labels_[i]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    auto* minLabel = new QLabel(QStringLiteral("Min:"), this);
    minLabel->setGeometry(du.Rect(5, 76, 15, 8));
    minEdit_ = new QLineEdit(this);
    minEdit_->setGeometry(du.Rect(21, 74, 40, 13));
    auto* maxLabel = new QLabel(QStringLiteral("Max:"), this);
    maxLabel->setGeometry(du.Rect(68, 76, 16, 8));
    maxEdit_ = new QLineEdit(this);
    maxEdit_->setGeometry(du.Rect(85, 74, 40, 13));
    updateButton_ = new QPushButton(QStringLiteral("Update"), this);
    updateButton_->setGeometry(du.Rect(152, 75, 30, 12));
    updateButton_->setAutoDefault(false);
    connect(updateButton_, &QPushButton::clicked, this, &CHistogramDialog::OnUpdate);

    // The contents keep their places; the border still lets the operator size the window.
    contentWidth_ = du.X(186);
    resize(contentWidth_, du.Y(92));
}

bool CHistogramDialog::Create(QWidget* owner) {
    if (open_) return true;
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    // A reopened window shows the current image or nothing, never what the last one showed.
    for (QLabel* label : labels_) label->clear();
    minEdit_->clear();
    maxEdit_->clear();
    markersPlaced_ = false;
    range_ = HistogramRange{};
    RebuildColumns();
    RestoreFloatingWindow(*this, kSection);
    blackMarker_ = QPoint(0, 0);
    whiteMarker_ = QPoint(0, 0);
    show();
    return true;
}

void CHistogramDialog::Destroy() {
    if (!open_) return;
    if (drag_ != Drag::None) EndDrag();
    SaveFloatingWindow(*this, kSection);
    columns_.clear();
    columns_.shrink_to_fit();
    open_ = false;
    hide();
}

void CHistogramDialog::SetImage(ActiveImage image) {
    image_ = std::move(image);
    if (!open_) return;
    RebuildColumns();
    update();
}

QString CHistogramDialog::LabelText(int index) const {
    return labels_.at(index)->text();
}

QRect CHistogramDialog::LabelRect(int index) const {
    return labels_.at(index)->geometry();
}

void CHistogramDialog::ShowLevels(const CImagePlane& plane) {
    minEdit_->setText(QString::number(plane.DisplayBlack));
    maxEdit_->setText(QString::number(plane.DisplayWhite));
}

void CHistogramDialog::RebuildColumns() {
    const CImagePlane* plane = image_.CurrentPlane();
    if (!plane || !plane->Histogram) return;
    const uint32_t* histogram = plane->Histogram.get();

    const double multiplier =
        ReadSettingDouble(kSection, "BaseLineMultiplier", FormatSettingDouble(0.0001));
    const bool logDisplay = ReadSettingInt(kSection, "LogDisplay", 1) == 1;
    const uint32_t modeCount = ModeCount(histogram, plane->Mode);
    range_ = FindDisplayedRange(histogram, modeCount, multiplier);
    // The new range stays in force; the plot, labels and fields keep the previous image's.
    if (range_.IsTooNarrow()) return;

    HistogramColumnHeights heights = ComputeColumnHeights(
        histogram, range_, modeCount, plot_.width(), plot_.height(), logDisplay);
    columns_ = std::move(heights.heights);
    columnScale_ = heights.scale;
    const std::array<int, 5> labels = RangeLabels(range_);
    for (int i = 0; i < 5; ++i) labels_[i]->setText(QString::number(labels[i]));
    PlaceLabels();
    markersPlaced_ = true;
    ShowLevels(*plane);
}

void CHistogramDialog::PlaceLabels() {
    const QFontMetrics metrics(labels_[0]->font());
    std::array<int, 5> widths{};
    // One pixel more than the text, so no glyph is clipped at the label's edge.
    for (int i = 0; i < 5; ++i) widths[i] = metrics.horizontalAdvance(labels_[i]->text()) + 1;
    const std::array<int, 5> lefts = LabelLeftEdges(Edges(), range_, widths, contentWidth_);
    for (int i = 0; i < 5; ++i)
        labels_[i]->setGeometry(lefts[i], labels_[i]->y(), widths[i],
                                std::max(labels_[i]->height(), metrics.height()));
}

PlotEdges CHistogramDialog::Edges() const {
    return {plot_.left(), plot_.top(), plot_.left() + plot_.width(), plot_.top() + plot_.height()};
}

int CHistogramDialog::ValueToX(int value) const {
    if (columns_.empty()) return -1;
    return HistogramValueToX(Edges(), range_, value);
}

int CHistogramDialog::XToValue(int x) const {
    if (columns_.empty()) return -1;
    return HistogramXToValue(Edges(), range_, x);
}

void CHistogramDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    const PlotEdges r = Edges();
    painter.setPen(Qt::black);
    // The frame lies just outside the columns (x up to right - 1, y up to bottom - 1), so the
    // column of the highest value and the foot of every column stay visible.
    painter.drawRect(plot_);

    const CImagePlane* plane = image_.CurrentPlane();
    if (plane && !columns_.empty()) {
        for (int x = r.left + 1; x <= r.right - 1; ++x) {
            const size_t j = static_cast<size_t>(x - r.left - 1);
            if (j >= columns_.size() || columns_[j] <= 0) continue;
            painter.drawLine(x, r.bottom - 1, x, r.bottom - columns_[j]);
        }
        // The markers follow the levels only here, so "Update" shows at the next painting.
        if (markersPlaced_) {
            blackMarker_ = QPoint(ValueToX(plane->DisplayBlack) - kMarkerSize, r.bottom + 1);
            whiteMarker_ = QPoint(ValueToX(plane->DisplayWhite), r.bottom + 1);
        }
    }
    painter.drawImage(blackMarker_, blackMarkerImage_);
    painter.drawImage(whiteMarker_, whiteMarkerImage_);
}

bool CHistogramDialog::CanDrag() const {
    return image_.CurrentPlane() && !columns_.empty();
}

void CHistogramDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    const QPoint q = event->position().toPoint();
    const QSize size(kMarkerSize, kMarkerSize);
    Drag which = Drag::None;
    // The white-level marker wins where the two overlap.
    if (QRect(whiteMarker_, size).contains(q))
        which = Drag::White;
    else if (QRect(blackMarker_, size).contains(q))
        which = Drag::Black;
    if (which == Drag::None || !CanDrag()) return;
    const QWidget* grabber = QWidget::mouseGrabber();
    if (grabber && grabber != this) return;

    grabOffset_ = q.x() - (which == Drag::Black ? blackMarker_.x() : whiteMarker_.x());
    drag_ = which;
    // Painting must leave the markers where the drag puts them.
    markersPlaced_ = false;
}

void CHistogramDialog::mouseMoveEvent(QMouseEvent* event) {
    const CImagePlane* plane = image_.CurrentPlane();
    if (drag_ == Drag::None || !plane) return QDialog::mouseMoveEvent(event);
    const PlotEdges r = Edges();
    int left = static_cast<int>(event->position().x()) - grabOffset_;
    if (drag_ == Drag::Black) {
        const int white = ValueToX(plane->DisplayWhite);
        if (left + kMarkerSize >= white - 2) left = white - 10;
        if (left + kMarkerSize <= r.left + 1) left = r.left - 7;
        blackMarker_ = QPoint(left, r.bottom + 1);
    } else {
        const int black = ValueToX(plane->DisplayBlack);
        if (left <= black + 2) left = black + 2;
        if (left >= r.right - 1) left = r.right - 1;
        whiteMarker_ = QPoint(left, r.bottom + 1);
    }
    update();
}

void CHistogramDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_ == Drag::None || event->button() != Qt::LeftButton)
        return QDialog::mouseReleaseEvent(event);
    EndDrag();
}

void CHistogramDialog::EndDrag() {
    drag_ = Drag::None;
    CImagePlane* plane = image_.CurrentPlane();
    if (!plane || columns_.empty()) return;
    // Both levels come from the markers' final places, whichever one was dragged.
    plane->DisplayBlack = static_cast<uint16_t>(XToValue(blackMarker_.x() + kMarkerSize));
    plane->DisplayWhite = static_cast<uint16_t>(XToValue(whiteMarker_.x()));
    markersPlaced_ = true;
    image_.UpdateViews(0);
    ShowLevels(*plane);
}

void CHistogramDialog::OnUpdate() {
    CImagePlane* plane = image_.CurrentPlane();
    if (!plane) return;
    // Kept in 16 bits: 70000 becomes 4464 and -1 becomes 65535.
    plane->DisplayBlack = static_cast<uint16_t>(FieldValue(minEdit_));
    plane->DisplayWhite = static_cast<uint16_t>(FieldValue(maxEdit_));
    markersPlaced_ = true;
    image_.UpdateViews(0);
}

void CHistogramDialog::hideEvent(QHideEvent* event) {
    if (drag_ != Drag::None) EndDrag();
    QDialog::hideEvent(event);
}
