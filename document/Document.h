// SPDX-License-Identifier: GPL-3.0-or-later
// The small document/view layer the program is built on: a document owns its data and knows
// the views that show it; a view is told to update with a hint number. Documents are created,
// opened and closed by the document template (DocTemplate.h).
#pragma once

#include <QObject>
#include <QString>
#include <vector>

class CDocument;

// Implemented by every view of a document.
class IDocumentView {
  public:
    virtual ~IDocumentView() = default;
    // The document changed; the hint says how (kHintInitial, kHintRebuild, kHintNewFrame).
    virtual void OnUpdate(int hint) = 0;
};

// Hints of UpdateAllViews: the first update; the picture rebuilt after an analysis; and rebuilt
// for a grabbed frame that has just arrived.
inline constexpr int kHintInitial = 0;
inline constexpr int kHintRebuild = 1;
inline constexpr int kHintNewFrame = 2;

class CDocument : public QObject {
    Q_OBJECT
  public:
    CDocument() = default;
    ~CDocument() override = default;

    const QString& GetPathName() const { return pathName_; }
    void SetPathName(const QString& path);
    const QString& GetTitle() const { return title_; }
    void SetTitle(const QString& title);

    void AddView(IDocumentView* view);
    void RemoveView(IDocumentView* view);
    const std::vector<IDocumentView*>& Views() const { return views_; }
    // Tells every view except the sender to update.
    void UpdateAllViews(IDocumentView* sender, int hint);

    // Framework steps a document fills in. New and open return false when the document
    // cannot be made; the template then destroys it.
    virtual bool OnNewDocument() { return true; }
    virtual bool OnOpenDocument(const QString& path) = 0;
    // Whether the window showing this document may close now.
    virtual bool CanCloseFrame() { return true; }

  signals:
    // The title changed; the frame's caption follows it.
    void TitleChanged(const QString& title);

  private:
    QString pathName_;
    QString title_;
    std::vector<IDocumentView*> views_;
};
