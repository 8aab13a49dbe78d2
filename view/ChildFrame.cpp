// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ChildFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>

#include "document/LumentaDoc.h"
#include "view/LumentaView.h"
#include "view/ToolIcons.h"

CChildFrame::CChildFrame(std::unique_ptr<CLumentaDoc> document, QWidget* parent)
    : QMdiSubWindow(parent), document_(std::move(document)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Ctrl+W belongs to the main window's Camera Control command, not to closing this window.
    if (QMenu* menu = systemMenu()) {
        for (QAction* action : menu->actions())
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_W))
                action->setShortcut(QKeySequence());
    }
    setWindowIcon(MakeApplicationIcon());
    view_ = new CLumentaView(document_.get());
    setWidget(view_);
    UpdateCaption();
    connect(document_.get(), &CDocument::TitleChanged, this, &CChildFrame::UpdateCaption);
}

CChildFrame::~CChildFrame() {
    // The view talks to its document while it goes, so it goes first.
    delete view_;
    document_.reset();
}

void CChildFrame::UpdateCaption() {
    setWindowTitle(document_->GetTitle());
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    if (!document_->CanCloseFrame()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}
