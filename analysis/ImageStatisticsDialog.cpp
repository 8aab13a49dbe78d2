// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/ImageStatisticsDialog.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <algorithm>

#include "analysis/DialogUnits.h"
#include "analysis/WindowPlacement.h"
#include "base/SettingsStore.h"
#include "image/StatisticsItems.h"

namespace {

// Settings section that holds both this window's place (through RestoreFloatingWindow and
// SaveFloatingWindow) and the list of displayed items.
constexpr const char* kSection = "Statistics";
// The displayed items are stored as one string under this key; when none is stored, Create passes
// the default text "0,1".
constexpr const char* kListKey = "DisplayedItemsList";
// Pixels between two lines; Layout uses it both to space the lines and to size the window.
constexpr int kLineGap = 4;

}  // namespace

// The template line stays hidden; its geometry, given in dialog units of the window's font,
// becomes lineGeometry_ at each Create and fixes the left margin, top margin and least size of
// every line.
CImageStatisticsDialog::CImageStatisticsDialog(QWidget* owner)
    : CFloatingWindow(owner, QStringLiteral("Image Statistics")) {
    // Sized for the widest line; it only gives the others their place and font.
    templateLine_ = new QLabel(QStringLiteral("Brightest:  65535 at (4096,4096)"), this);
    templateLine_->setGeometry(DialogUnits(font()).Rect(3, 2, 105, 8));
    templateLine_->hide();
}

CImageStatisticsDialog::~CImageStatisticsDialog() {
    // Destroy saves the place and the displayed items only while the window is open, so destroying
    // a closed window writes nothing.
    Destroy();
}

bool CImageStatisticsDialog::Create(QWidget* owner) {
    // Returning early keeps a second Create from reading the settings again and adding every line
    // twice.
    if (open_) return true;
    // Passing the current window flags along keeps the window floating after it is given a new
    // owner.
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    RestoreFloatingWindow(*this, kSection);
    lineGeometry_ = templateLine_->geometry();

    // Starting from no lines makes the stored list alone decide which lines appear, and in what
    // order.
    ClearLines();
    for (int item : ParseDisplayedItems(ReadSettingString(kSection, kListKey, "0,1")))
        AddItem(item);
    Refresh();
    show();
    return true;
}

void CImageStatisticsDialog::Destroy() {
    if (!open_) return;
    // Saving comes before ClearLines because DisplayedItems reads entries_; clearing first would
    // store an empty list.
    SaveFloatingWindow(*this, kSection);
    WriteSettingString(kSection, kListKey, FormatDisplayedItems(DisplayedItems()));
    ClearLines();
    open_ = false;
    hide();
}

void CImageStatisticsDialog::SetImage(ActiveImage image) {
    image_ = std::move(image);
    if (open_) Refresh();
}

// Returns false when AddDisplayedItem refuses the item, and OnCommand reads that as "remove it". A
// new line starts with the empty text and the template geometry until Refresh fills it and Layout
// places it.
bool CImageStatisticsDialog::AddItem(int item) {
    std::vector<int> items = DisplayedItems();
    if (!AddDisplayedItem(items, item)) return false;
    auto* line = new QLabel(QString::fromUtf8(kEmptyStatisticsLine), this);
    line->setFont(templateLine_->font());
    line->setWordWrap(false);
    line->setGeometry(lineGeometry_);
    line->show();
    entries_.push_back({item, line});
    return true;
}

// Deletes the label and erases the first entry for item; an item that is not shown is ignored.
void CImageStatisticsDialog::RemoveItem(int item) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [item](const Entry& e) { return e.item == item; });
    if (it == entries_.end()) return;
    delete it->line;
    entries_.erase(it);
}

void CImageStatisticsDialog::ClearLines() {
    // The labels are children of the window, so they are deleted here and not only dropped from
    // the vector, or they would stay on screen.
    for (Entry& e : entries_) delete e.line;
    entries_.clear();
}

void CImageStatisticsDialog::OnCommand(int command) {
    if (command == kCommandClose) {
        close();
        return;
    }
    // Commands outside the toggle range are ignored; for example, command 1027 toggles item 3.
    if (command < kCommandToggleFirst || command >= kCommandToggleFirst + kStatisticsItemCount)
        return;
    const int item = command - kCommandToggleFirst;
    // A refresh follows so the changed lines get their text and the window is resized to them.
    if (!AddItem(item)) RemoveItem(item);
    Refresh();
}

int CImageStatisticsDialog::LineWidth() const {
    // As wide as the widest line any image can give, and wider for a long file name, so no line
    // is ever cut.
    const QFontMetrics metrics(templateLine_->font());
    // The width is the largest of the template's width, the template text, the widest lines any
    // image can give and the lines shown now; one pixel is added on top.
    int widest = std::max(lineGeometry_.width(), metrics.horizontalAdvance(templateLine_->text()));
    for (const std::string& line : WidestStatisticsLines())
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(line)));
    for (const Entry& e : entries_)
        widest = std::max(widest, metrics.horizontalAdvance(e.line->text()));
    return widest + 1;
}

void CImageStatisticsDialog::Layout() {
    const int left = lineGeometry_.x();
    const int top = lineGeometry_.y();
    const int width = LineWidth();
    // The line height is the template's height or the font's line height, whichever is larger.
    const int height =
        std::max(lineGeometry_.height(), QFontMetrics(templateLine_->font()).height());
    // Line i starts at top + (height + gap) * i; with top 10, height 16 and gap 4, the third line
    // (i = 2) starts at 50.
    for (size_t i = 0; i < entries_.size(); ++i)
        entries_[i].line->setGeometry(left, top + (height + kLineGap) * static_cast<int>(i), width,
                                      height);
    // The caption lies outside the client area here, so the line's worth of height that makes
    // room for it is left out.
    const int lines = static_cast<int>(entries_.size());
    // The left and top margins are repeated on the right and bottom; with two lines of height 16,
    // gap 4 and top 10, the height is 40 + 20 + 3 = 63.
    setFixedSize(width + 2 * left, (height + kLineGap) * lines + 2 * top + 3);
}

void CImageStatisticsDialog::Refresh() {
    // The plane and the title are taken once and used for every line.
    const CImagePlane* plane = image_.CurrentPlane();
    const std::string title = image_.CurrentTitle();
    for (Entry& e : entries_) {
        if (e.item < 0 || e.item >= kStatisticsItemCount) continue;  // stays "Empty."
        e.line->setText(
            QString::fromStdString(StatisticsItemLine(e.item, !image_.IsNone(), title, plane)));
    }
    // Layout must come after the texts are set, because LineWidth measures them.
    Layout();
    update();
}

std::unique_ptr<QMenu> CImageStatisticsDialog::BuildContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    // Each action carries its command in its data, which contextMenuEvent hands back to OnCommand.
    menu->addAction(QStringLiteral("Close Window"))->setData(kCommandClose);
    menu->addSeparator();
    const std::vector<int> shown = DisplayedItems();
    for (int item = 0; item < kStatisticsItemCount; ++item) {
        QAction* action = menu->addAction(QString::fromUtf8(StatisticsItemName(item)));
        action->setData(kCommandToggleFirst + item);
        action->setCheckable(true);
        // An item is checked when it is among the lines shown now.
        action->setChecked(std::find(shown.begin(), shown.end(), item) != shown.end());
    }
    return menu;
}

void CImageStatisticsDialog::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    // exec blocks until the menu closes; it returns null when the menu is dismissed, and then
    // nothing happens.
    if (QAction* chosen = menu->exec(event->globalPos())) OnCommand(chosen->data().toInt());
}

// Items come in line order, which is also the order Destroy saves.
std::vector<int> CImageStatisticsDialog::DisplayedItems() const {
    std::vector<int> items;
    for (const Entry& e : entries_) items.push_back(e.item);
    return items;
}

// The texts and rectangles come in the same order as DisplayedItems.
std::vector<QString> CImageStatisticsDialog::LineTexts() const {
    std::vector<QString> texts;
    for (const Entry& e : entries_) texts.push_back(e.line->text());
    return texts;
}

std::vector<QRect> CImageStatisticsDialog::LineRects() const {
    std::vector<QRect> rects;
    for (const Entry& e : entries_) rects.push_back(e.line->geometry());
    return rects;
}
