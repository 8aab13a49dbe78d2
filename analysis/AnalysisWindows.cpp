// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisWindows.h"

#include "document/LumentaDoc.h"
#include "image/StatisticsItems.h"

// The lambdas capture the raw document pointer, so calls through the result hold only while that
// document lives. A null document gives an image whose IsNone is true.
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

namespace {

// Closes a window that is open and opens one that is closed, with owner as its parent.
template <typename Window>
void Toggle(Window& window, QWidget* owner) {
    if (window.IsOpen())
        window.Destroy();
    else
        window.Create(owner);
}

}  // namespace

CAnalysisWindows::CAnalysisWindows(QWidget* owner) : owner_(owner) {}

CAnalysisWindows::~CAnalysisWindows() {
    // Closing saves each window's place (and the statistics lines) before the owner goes.
    statistics_.Destroy();
    histogram_.Destroy();
    focus_.Destroy();
    header_.Destroy();
    library_.Destroy();
}

// Each window gets its own ActiveImage. The previous selection connection is always cut, so only
// the current document's selection reaches the focus window, and with a null document none does.
void CAnalysisWindows::SetImage(CLumentaDoc* document, bool newFrame) {
    statistics_.SetImage(ActiveImageOf(document));
    histogram_.SetImage(ActiveImageOf(document));
    header_.SetImage(ActiveImageOf(document));
    QObject::disconnect(selection_);
    if (document)
        selection_ = QObject::connect(document, &CLumentaDoc::SelectionChanged, &focus_,
                                      [this] { focus_.SelectionChanged(); });
    focus_.SetImage(ActiveImageOf(document));
    // FrameDelivered comes only after focus_ has been given the new image.
    if (newFrame) focus_.FrameDelivered(document);
}

void CAnalysisWindows::ToggleStatistics() {
    Toggle(statistics_, owner_);
}

void CAnalysisWindows::ToggleHistogram() {
    Toggle(histogram_, owner_);
}

void CAnalysisWindows::ToggleFocus() {
    Toggle(focus_, owner_);
}

void CAnalysisWindows::ToggleFitsHeader() {
    Toggle(header_, owner_);
}

void CAnalysisWindows::ToggleCalibrationLibrary() {
    Toggle(library_, owner_);
}
