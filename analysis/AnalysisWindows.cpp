#include "analysis/AnalysisWindows.h"

#include "shell/LumentaDoc.h"

ActiveImage ActiveImageOf(CLumentaDoc* document) {
    ActiveImage image;
    if (!document) return image;
    image.Document = document;
    image.Plane = [document] { return document->Plane.get(); };
    image.Title = [document] { return document->GetTitle().toStdString(); };
    image.UpdateAllViews = [document](int hint) { document->UpdateAllViews(nullptr, hint); };
    return image;
}

CAnalysisWindows::CAnalysisWindows(QWidget* owner) : owner_(owner) {}

CAnalysisWindows::~CAnalysisWindows() {
    // Closing saves each window's place (and the statistics lines) before the owner goes.
    statistics_.Destroy();
    histogram_.Destroy();
}

void CAnalysisWindows::SetImage(CLumentaDoc* document) {
    statistics_.SetImage(ActiveImageOf(document));
    histogram_.SetImage(ActiveImageOf(document));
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
