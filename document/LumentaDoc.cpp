// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/LumentaDoc.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/OperatorHooks.h"
#include "document/FileDialogs.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "files/PlaneFile.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string DocumentFileType(const std::string& path) {
    return PlaneFileExtension(path);
}

CLumentaDoc::CLumentaDoc() = default;

CLumentaDoc::~CLumentaDoc() {
    // Its completion dies with this object; only the thread must end first.
    if (saveThread_.joinable()) saveThread_.join();
}

bool CLumentaDoc::CreatePlane() {
    Plane = std::make_unique<CImagePlane>();
    return Plane != nullptr;
}

bool CLumentaDoc::OnNewDocument() {
    IsGrabWindow = true;
    SetTitle("Grab Window");
    return CreatePlane();
}

bool CLumentaDoc::OnOpenDocument(const QString& path) {
    if (!OpenImage(path.toStdString())) return false;
    SetPathName(path);
    return true;
}

bool CLumentaDoc::OpenImage(const std::string& path) {
    if (Plane) {
        Plane->Reset();
    } else if (!CreatePlane()) {
        ShowMessage("Could not create image plane.");
        return false;
    }

    const PlaneFileType type = PlaneFileTypeOf(path);
    std::string conversion;
    if (type == PlaneFileType::Fits) {
        if (!ReadFitsFile(path, *Plane, FitsOpenFailure::Report, &conversion)) return false;
    } else if (type == PlaneFileType::Img) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        if (!file) {
            ShowMessage(
                FormatText("%s\nCannot open the file: %s.", path.c_str(), std::strerror(errno)));
            Plane.reset();
            return false;
        }
        if (!ReadImgFile(file.get(), *Plane, ImgLoadStatus::Shown)) {
            SetStatusText(PaneMessage, " ");
            Plane.reset();
            return false;
        }
    } else {
        ShowMessage("Unrecognized or damaged file, cannot open.");
        SetStatusText(PaneMessage, " ");
        Plane.reset();
        return false;
    }

    SetStatusText(PaneMessage, "Analyzing image.");
    Plane->Analyze(ImageRect{});
    ApplyAutoLevels();
    // Said once the window is built, so that the picture's own status does not hide it.
    if (!conversion.empty())
        QTimer::singleShot(0, this, [conversion] { SetStatusText(PaneMessage, conversion); });
    return true;
}

bool CLumentaDoc::SaveImage(const std::string& path) {
    if (!Plane) return false;
    std::string message;
    if (WritePlaneFile(path, *Plane, message)) return true;
    if (!message.empty()) ShowMessage(message);
    return false;
}

bool CLumentaDoc::BeginSave(const QString& path, std::function<void(bool)> done) {
    if (saving_ || !Plane) return false;
    const std::string name = path.toStdString();
    // Nothing to hand to a worker when the name says no known type.
    if (PlaneFileTypeOf(name) == PlaneFileType::Unknown) {
        ShowMessage(kUnknownSaveTypeMessage);
        if (done) done(false);
        return true;
    }

    saving_ = true;
    saveDone_ = std::move(done);
    emit SavingChanged(true);
    SetStatusText(PaneMessage, FormatText("Saving %s...", name.c_str()));
    // The plane's pixels stay untouched while saving_ is set: closing, saving, dark
    // subtraction and frame delivery all wait for the end of the save.
    saveThread_ = std::thread([this, name] {
        std::string message;
        const bool saved = WritePlaneFile(name, *Plane, message);
        QMetaObject::invokeMethod(
            this,
            [this, saved, message] {
                if (!message.empty()) ShowMessage(message);
                FinishSave(saved);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void CLumentaDoc::FinishSave(bool saved) {
    if (saveThread_.joinable()) saveThread_.join();
    saving_ = false;
    SetStatusText(PaneMessage, "Ready");
    emit SavingChanged(false);
    if (auto done = std::move(saveDone_)) done(saved);
}

void CLumentaDoc::WaitForSave() {
    if (!saveThread_.joinable()) return;
    saveThread_.join();
    // The completion is queued behind the thread; run it now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool CLumentaDoc::CanCloseFrame() {
    if (GrabInProgress) {
        ShowMessage("Cannot close window while grab is in progress.");
        return false;
    }
    if (saving_) {
        ShowMessage("Cannot close window while the image is being saved.");
        return false;
    }
    return true;
}

void CLumentaDoc::OnFileClose() {
    if (!CanCloseFrame()) return;
    emit CloseRequested();
}

void CLumentaDoc::OnFileSave() {
    if (saving_) return;
    if (!GetPathName().isEmpty()) {
        BeginSave(GetPathName(), nullptr);
        return;
    }
    // A document without a file (the "Grab Window") asks for a name and takes it.
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.filter = kOpenFileFilter;
    request.defaultExtension = "fit";
    request.initialName = GetTitle();
    const QString path = ChooseFile(QApplication::activeWindow(), request);
    if (path.isEmpty()) return;
    // A failed save leaves nothing under the name: the file is written through a temporary one.
    BeginSave(path, [this, path](bool saved) {
        if (!saved) return;
        SetPathName(path);
        emit SavedUnderName(path);
    });
}

void CLumentaDoc::OnFileSaveAs() {
    if (saving_) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.filter = kOpenFileFilter;
    request.defaultExtension = "fit";
    const QString path = ChooseFile(QApplication::activeWindow(), request);
    if (path.isEmpty()) return;
    BeginSave(path, nullptr);
}
