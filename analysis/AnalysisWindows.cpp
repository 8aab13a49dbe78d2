// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "document/LumentaDoc.h"
#include "image/StatisticsItems.h"

namespace {

// For the screenshot script: LUMENTA_SCREENSHOT_ANALYSIS names a PNG file that receives the
// screen with both windows open over the right of the main window, every statistic
// shown, shortly before the main window's own picture ends the program.
void ScheduleScreenshot(QWidget* owner, CImageStatisticsDialog& statistics,
                        CHistogramDialog& histogram) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_ANALYSIS");
    if (path.isEmpty() || !owner) return;
    QTimer::singleShot(1000, owner, [owner, path, &statistics, &histogram] {
        histogram.Create(owner);
        statistics.Create(owner);
        for (int item = 2; item < kStatisticsItemCount; ++item)
            statistics.OnCommand(CImageStatisticsDialog::kCommandToggleFirst + item);
        const QRect frame = owner->frameGeometry();
        histogram.move(frame.right() - histogram.frameGeometry().width() - 20, frame.top() + 90);
        statistics.move(histogram.x(), histogram.frameGeometry().bottom() + 16);
        owner->activateWindow();
        QTimer::singleShot(800, owner, [owner, path, &statistics, &histogram] {
            const QRect shown = owner->frameGeometry()
                                    .united(histogram.frameGeometry())
                                    .united(statistics.frameGeometry());
            if (QScreen* screen = QGuiApplication::primaryScreen())
                screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                    .save(path, "PNG");
        });
    });
}

}  // namespace

ActiveImage ActiveImageOf(CLumentaDoc* document) {
    ActiveImage image;
    if (!document) return image;
    image.Document = document;
    image.Plane = [document] { return document->Plane.get(); };
    image.Title = [document] { return document->GetTitle().toStdString(); };
    image.UpdateAllViews = [document](int hint) { document->UpdateAllViews(nullptr, hint); };
    image.Region = [document] { return document->SelectionInPlane(); };
    return image;
}

CAnalysisWindows::CAnalysisWindows(QWidget* owner) : owner_(owner) {
    ScheduleScreenshot(owner_, statistics_, histogram_);
}

CAnalysisWindows::~CAnalysisWindows() {
    // Closing saves each window's place (and the statistics lines) before the owner goes.
    statistics_.Destroy();
    histogram_.Destroy();
    focus_.Destroy();
    header_.Destroy();
}

void CAnalysisWindows::SetImage(CLumentaDoc* document) {
    statistics_.SetImage(ActiveImageOf(document));
    histogram_.SetImage(ActiveImageOf(document));
    header_.SetImage(ActiveImageOf(document));
    QObject::disconnect(selection_);
    if (document)
        selection_ = QObject::connect(document, &CLumentaDoc::SelectionChanged, &focus_,
                                      [this] { focus_.SelectionChanged(); });
    focus_.SetImage(ActiveImageOf(document));
}

void CAnalysisWindows::ToggleStatistics() {
    if (statistics_.IsOpen())
        statistics_.Destroy();
    else
        statistics_.Create(owner_);
}

void CAnalysisWindows::ToggleHistogram() {
    if (histogram_.IsOpen())
        histogram_.Destroy();
    else
        histogram_.Create(owner_);
}

void CAnalysisWindows::ToggleFocus() {
    if (focus_.IsOpen())
        focus_.Destroy();
    else
        focus_.Create(owner_);
}

void CAnalysisWindows::ToggleFitsHeader() {
    if (header_.IsOpen())
        header_.Destroy();
    else
        header_.Create(owner_);
}
