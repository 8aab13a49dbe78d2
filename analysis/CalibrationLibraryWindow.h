// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Calibration Library" window: the masters in the library folder as their
// headers describe them, the folder and the set-point tolerance that matching uses, and a
// Rescan for files filed or copied in meanwhile. The window's place is kept in the settings.
#pragma once

#include <QStringList>
#include <vector>

#include "analysis/FloatingWindow.h"
#include "calibration/Master.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CCalibrationLibraryWindow : public CFloatingWindow {
    Q_OBJECT

  public:
    explicit CCalibrationLibraryWindow(QWidget* owner = nullptr);
    ~CCalibrationLibraryWindow() override;

    // Opens the window floating over owner and reads the folder; does nothing while it is open.
    void Create(QWidget* owner);
    // Closes it, saving its place; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // Reads the folder's index again.
    void Rescan();

    // The rows as shown, cells joined by '|', and the line under the table; read by tests.
    QStringList RowTexts() const;
    QString SummaryText() const;

  private:
    void ChooseFolder();
    void ApplyTolerance();
    void ShowMasters(const std::vector<MasterInfo>& masters);

    bool open_ = false;
    QLineEdit* folder_;
    QPushButton* choose_;
    QLineEdit* tolerance_;
    QPushButton* rescan_;
    QTableWidget* table_;
    QLabel* summary_;
};
