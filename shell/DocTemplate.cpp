// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/DocTemplate.h"

#include <QMdiArea>
#include <QStyle>
#include <algorithm>
#include <memory>

#include "base/WindowPosition.h"
#include "document/LumentaDoc.h"
#include "shell/MainFrame.h"
#include "view/ChildFrame.h"
#include "view/LumentaView.h"

CDocTemplate::CDocTemplate(CMainFrame& main) : main_(main), area_(main.MdiArea()) {}

CLumentaDoc* CDocTemplate::OpenDocumentFile(const QString& path) {
    auto owned = std::make_unique<CLumentaDoc>();
    CLumentaDoc* document = owned.get();
    const bool ok = path.isEmpty() ? document->OnNewDocument() : document->OnOpenDocument(path);
    if (!ok) return nullptr;

    auto* frame = new CChildFrame(std::move(owned));
    CMainFrame* main = &main_;
    QObject::connect(document, &CLumentaDoc::SavingChanged, main, &CMainFrame::UpdateMenus);
    QObject::connect(document, &CDocument::TitleChanged, main, &CMainFrame::UpdateMenus);
    QObject::connect(document, &CLumentaDoc::CloseRequested, frame, &QWidget::close);
    CLumentaView* view = frame->GetView();
    QObject::connect(view, &CLumentaView::ImageAnnounced, main, &CMainFrame::NotifyActiveImage);
    QObject::connect(view, &CLumentaView::Closing, main, &CMainFrame::ViewDestroyed);
    QObject::connect(view, &CLumentaView::GrabRegionSelected, main, &CMainFrame::SetGrabRegion);
    area_->addSubWindow(frame);
    // A sensible first size: most of the area, so a fitted picture is not tiny; placed wholly
    // inside the area, each new window one title bar down and right of the one before.
    // Before the main window is first shown its area has no layout yet; take the window's.
    const QSize room =
        area_->isVisible() ? area_->viewport()->size() : area_->window()->size() - QSize(0, 120);
    const int step = frame->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, frame);
    const WindowRect place =
        CascadePlace({0, 0, room.width(), room.height()}, std::max(320, room.width() * 3 / 4),
                     std::max(240, room.height() * 3 / 4),
                     static_cast<int>(area_->subWindowList().size()) - 1, step);
    frame->setGeometry(place.x, place.y, place.width, place.height);
    frame->show();
    view->OnInitialUpdate();
    area_->setActiveSubWindow(frame);
    return document;
}

std::vector<CLumentaDoc*> CDocTemplate::Documents() const {
    std::vector<CLumentaDoc*> documents;
    for (QMdiSubWindow* window : area_->subWindowList())
        if (auto* frame = qobject_cast<CChildFrame*>(window))
            documents.push_back(frame->GetDocument());
    return documents;
}
