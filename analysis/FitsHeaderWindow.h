// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "FITS Header" window: the header cards of the active image, as read from its
// file, or as a FITS save would write them for a frame that has no file. A filter box keeps the
// cards that contain its text. The window's place is kept in the settings.
#pragma once

#include <QStringList>

#include "analysis/ActiveImage.h"
#include "analysis/FloatingWindow.h"

class QLineEdit;
class QPlainTextEdit;

class CFitsHeaderWindow : public CFloatingWindow {
    Q_OBJECT

  public:
    explicit CFitsHeaderWindow(QWidget* owner = nullptr);
    ~CFitsHeaderWindow() override;

    // Opens the window floating over owner; does nothing while it is open.
    void Create(QWidget* owner);
    // Closes it, saving its place; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // The image whose header is shown; refreshes the list while open.
    void SetImage(ActiveImage image);

    QLineEdit* FilterBox() const { return filter_; }
    // The cards now listed, without their trailing blanks.
    QStringList ShownCards() const;

  private:
    void Refresh();
    void ShowFiltered();

    ActiveImage image_;
    bool open_ = false;
    QStringList cards_;
    QLineEdit* filter_;
    QPlainTextEdit* list_;
};
