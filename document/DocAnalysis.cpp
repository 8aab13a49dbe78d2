// SPDX-License-Identifier: GPL-3.0-or-later
// The Analysis menu of the document: full-frame and region analysis, the settings dialog,
// the stored defaults and the dark-frame subtraction.
#include <QApplication>
#include <QGuiApplication>
#include <algorithm>

#include "base/OperatorHooks.h"
#include "document/AnalysisDialog.h"
#include "document/FileDialogs.h"
#include "document/LumentaDoc.h"

namespace {

// Shows the wait cursor for as long as the object lives; the destructor restores it on every
// return path.
class WaitCursor {
  public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// Copies the levels found by the last analysis into the display levels, so it must come after
// Analyze.
void CLumentaDoc::ApplyAutoLevels() {
    if (!Plane) return;
    Plane->DisplayBlack = Plane->AutoBlack;
    Plane->DisplayWhite = Plane->AutoWhite;
}

void CLumentaDoc::AnalyzeFullFrame() {
    if (!Plane) return;
    WaitCursor wait;
    SetStatusText(PaneMessage, "Analyzing image.");
    // The empty rectangle is what the whole-frame paths pass; the region command passes the mapped
    // selection instead.
    Plane->Analyze(ImageRect{});
    ApplyAutoLevels();
    UpdateAllViews(nullptr, kHintRebuild);
}

void CLumentaDoc::AnalyzeRegion() {
    if (!HasPixels()) return;
    // With no selection yet, only the pending flag is set and nothing is analysed; a later call
    // made with a selection clears the flag.
    if (Selection.IsEmpty()) {
        AnalyzeRegionPending = true;
        return;
    }
    AnalyzeRegionPending = false;
    SetStatusText(PaneMessage, "Analyzing image.");

    const ImageRect region = SelectionInPlane();
    Plane->Analyze(region);
    ApplyAutoLevels();
    Selection = ImageRect{};
    UpdateAllViews(nullptr, kHintRebuild);
}

// Maps sensor pixels to plane pixels by integer division: with OriginX 20 and BinX 2, a left edge
// of 100 becomes (100 - 20) / 2 = 40.
ImageRect CLumentaDoc::SelectionInPlane() const {
    if (!Plane || Selection.IsEmpty()) return ImageRect{};
    ImageRect region = Selection;
    region.left -= Plane->OriginX;
    region.right -= Plane->OriginX;
    region.top -= Plane->OriginY;
    region.bottom -= Plane->OriginY;
    // As the view maps it: a factor that is not recorded counts as 1 on its own axis.
    const int binX = Plane->BinX != 0 ? Plane->BinX : 1;
    const int binY = Plane->BinY != 0 ? Plane->BinY : 1;
    region.left /= binX;
    region.right /= binX;
    region.top /= binY;
    region.bottom /= binY;
    return region;
}

void CLumentaDoc::SetSelection(const ImageRect& selection) {
    Selection = selection;
    emit SelectionChanged();
}

void CLumentaDoc::ApplyAnalysisValues(double lowCutoff, double highCutoff, double displayPower) {
    if (!Plane) return;
    Plane->LowCutoff = lowCutoff;
    Plane->HighCutoff = highCutoff;
    Plane->DisplayPower = displayPower;
    AnalyzeFullFrame();
}

void CLumentaDoc::EditAnalysisSettings() {
    CAnalysisDialog dialog(QApplication::activeWindow());
    // Only Apply ends with Accepted; Set Default and Cancel both reject, so they leave the current
    // image as it is.
    if (dialog.exec() != QDialog::Accepted) return;
    ApplyAnalysisValues(dialog.LowCutoff(), dialog.HighCutoff(), dialog.DisplayPower());
}

void CLumentaDoc::UseDefaultSettings() {
    if (!Plane) return;
    Plane->LoadAnalysisSettings();
    AnalyzeFullFrame();
}

void CLumentaDoc::SubtractDarkFrame() {
    // Refused while a save runs, because the save reads the pixels this command changes.
    if (saving_) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.filter = kDarkFrameFilter;
    request.defaultExtension = "fit";
    const QString path = ChooseFile(QApplication::activeWindow(), request);
    if (path.isEmpty()) return;
    SubtractDarkFrameFile(path.toStdString());
}

void CLumentaDoc::SubtractDarkFrameFile(const std::string& path) {
    if (!Plane || saving_) return;
    CImagePlane dark;
    if (!dark.ReadImageFile(path)) return;
    if (dark.Width != Plane->Width || dark.Height != Plane->Height) {
        ShowMessage("Images with different sizes cannot be subtracted.", MessageIcon::Information);
        return;
    }
    const size_t count = Plane->PixelCount();
    if (count == 0 || !Plane->Pixels || !dark.Pixels) return;

    uint16_t* image = Plane->Pixels.get();
    const uint16_t* darkPixels = dark.Pixels.get();
    // First pass finds the smallest image-minus-dark difference over all pixels, in 32 bits so
    // that negative differences survive; the start value of 65536 is above any possible
    // difference.
    int32_t smallest = 65536;
    for (size_t i = 0; i < count; ++i)
        smallest = std::min(smallest, int32_t{image[i]} - int32_t{darkPixels[i]});
    // Second pass subtracts that minimum from every difference, so the lowest pixel becomes 0:
    // with a minimum of -50, a pixel of 1000 over a dark of 200 becomes 850; a result above 65535
    // is clamped.
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = int32_t{image[i]} - int32_t{darkPixels[i]} - smallest;
        image[i] = static_cast<uint16_t>(std::clamp(value, 0, 65535));
    }
    Plane->Analyze(ImageRect{});
    ApplyAutoLevels();
    UpdateAllViews(nullptr, kHintRebuild);
}
