// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/FitsHeaderWindow.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "analysis/WindowPlacement.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"

namespace {

// Settings section under which SaveFloatingWindow and RestoreFloatingWindow keep this window's
// place.
constexpr const char* kSection = "FitsHeader";

}  // namespace

CFitsHeaderWindow::CFitsHeaderWindow(QWidget* owner)
    : CFloatingWindow(owner, QStringLiteral("FITS Header")) {
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);
    list_ = new QPlainTextEdit(this);
    list_->setReadOnly(true);
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Cards are 80 fixed columns; only a fixed font keeps their values lined up.
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(list_);
    // Width of 81 of the widest letter: an 80-column card plus one spare, so a card fits without
    // horizontal scrolling; 40 more pixels go to the margins.
    const int cardWidth = list_->fontMetrics().horizontalAdvance(QString(81, 'M'));
    resize(cardWidth + 40, 420);
    // The filter works only on the cards already read, so typing never reads the header again.
    connect(filter_, &QLineEdit::textChanged, this, [this] { ShowFiltered(); });
}

CFitsHeaderWindow::~CFitsHeaderWindow() {
    Destroy();
}

void CFitsHeaderWindow::Create(QWidget* owner) {
    if (open_) return;
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    RestoreFloatingWindow(*this, kSection);
    // The window is restored and filled before show(), so it appears in its place with the current
    // cards.
    Refresh();
    show();
}

void CFitsHeaderWindow::Destroy() {
    if (!open_) return;
    SaveFloatingWindow(*this, kSection);
    open_ = false;
    hide();
}

void CFitsHeaderWindow::SetImage(ActiveImage image) {
    image_ = std::move(image);
    if (open_) Refresh();
}

void CFitsHeaderWindow::Refresh() {
    cards_.clear();
    if (const CImagePlane* plane = image_.CurrentPlane()) {
        // Cards read with the file are listed as they are; FitsHeaderCards builds them only for a
        // plane that has none.
        const std::vector<std::string> cards =
            plane->HeaderCards.empty() ? FitsHeaderCards(*plane) : plane->HeaderCards;
        for (const std::string& card : cards) {
            // Latin-1 turns each byte into one character, so each column of a card stays one
            // column.
            QString text = QString::fromLatin1(card.data(), static_cast<qsizetype>(card.size()));
            while (text.endsWith(' ')) text.chop(1);
            cards_ << text;
        }
    }
    ShowFiltered();
}

void CFitsHeaderWindow::ShowFiltered() {
    const QString wanted = filter_->text().trimmed();
    QStringList shown;
    // The trimmed filter is matched case-insensitively anywhere in a card, so "exp" keeps an
    // EXPTIME card; an empty filter keeps every card.
    for (const QString& card : cards_)
        if (wanted.isEmpty() || card.contains(wanted, Qt::CaseInsensitive)) shown << card;
    list_->setPlainText(shown.join('\n'));
}

QStringList CFitsHeaderWindow::ShownCards() const {
    const QString text = list_->toPlainText();
    // split would turn an empty text into one empty card, so no cards gives an empty list.
    return text.isEmpty() ? QStringList{} : text.split('\n');
}
