// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/Document.h"

#include <QFileInfo>
#include <algorithm>

void CDocument::SetPathName(const QString& path) {
    pathName_ = path;
    SetTitle(QFileInfo(path).fileName());
}

void CDocument::SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emit TitleChanged(title_);
}

void CDocument::AddView(IDocumentView* view) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CDocument::RemoveView(IDocumentView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void CDocument::UpdateAllViews(IDocumentView* sender, int hint) {
    // A view may go away while another updates (a failure message runs an event loop), so
    // walk a copy and skip views that have left.
    const std::vector<IDocumentView*> views = views_;
    for (IDocumentView* view : views) {
        if (view == sender) continue;
        if (std::find(views_.begin(), views_.end(), view) == views_.end()) continue;
        view->OnUpdate(hint);
    }
}
