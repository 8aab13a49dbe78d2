// SPDX-License-Identifier: GPL-3.0-or-later
// The MDI child window of one image: it holds the document and its one view. Closing goes
// through the document's answer whether the window may close.
#pragma once

#include <QMdiSubWindow>
#include <memory>

class CLumentaDoc;
class CLumentaView;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
  public:
    // Takes the document; the view is created inside the frame.
    explicit CChildFrame(std::unique_ptr<CLumentaDoc> document, QWidget* parent = nullptr);
    ~CChildFrame() override;

    CLumentaDoc* GetDocument() const { return document_.get(); }
    CLumentaView* GetView() const { return view_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateCaption();

    std::unique_ptr<CLumentaDoc> document_;
    CLumentaView* view_;
};
