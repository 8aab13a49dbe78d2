// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Image Statistics" window: one text line per statistic the operator chose through
// the context menu, for the active image. The choice and the window's place are kept in the
// settings and come back at the next opening.
#pragma once

#include <memory>
#include <vector>

#include "analysis/ActiveImage.h"
#include "analysis/FloatingWindow.h"

class QLabel;
class QMenu;

class CImageStatisticsDialog : public CFloatingWindow {
    Q_OBJECT

  public:
    static constexpr int kCommandClose = 2;
    static constexpr int kCommandToggleFirst = 1024;  // + item number

    explicit CImageStatisticsDialog(QWidget* owner = nullptr);
    ~CImageStatisticsDialog() override;

    // Opens the window floating over owner; does nothing while it is open.
    bool Create(QWidget* owner);
    // Closes it, saving its place and the displayed items; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // The image whose statistics are shown; refreshes every line while open.
    void SetImage(ActiveImage image);
    const ActiveImage& Image() const { return image_; }

    // A context-menu command: close, or toggle an item.
    void OnCommand(int command);
    // The context menu as it would pop up now; each action's data is its command.
    std::unique_ptr<QMenu> BuildContextMenu();

    std::vector<int> DisplayedItems() const;
    std::vector<QString> LineTexts() const;
    std::vector<QRect> LineRects() const;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    struct Entry {
        int item;
        QLabel* line;
    };

    bool AddItem(int item);
    void RemoveItem(int item);
    int LineWidth() const;
    // Places the lines and sizes the window to them.
    void Layout();
    // Fills the lines from the current image, then lays them out.
    void Refresh();
    void ClearLines();

    ActiveImage image_;
    bool open_ = false;
    QLabel* templateLine_ = nullptr;
    QRect lineGeometry_;  // the template line: left, top, width, height
    std::vector<Entry> entries_;
};
