// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/CalibrationLibraryWindow.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>

#include "analysis/WindowPlacement.h"
#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/FrameCalibration.h"
#include "document/FileDialogs.h"

namespace {

constexpr char kSection[] = "CalibrationLibrary";
constexpr char kFolderKey[] = "folder";
constexpr char kToleranceKey[] = "tolerance";
// Beyond this the set-points of frame and master are simply different.
constexpr double kMaxTolerance = 20.0;

const char* const kColumns[] = {"Kind",   "Exposure", "Set-point °C", "CCD-TEMP °C", "Binning",
                                "Window", "Camera",   "Frames",       "Method",      "File"};

QString KindText(MasterKind kind) {
    switch (kind) {
        case MasterKind::Bias:
            return QStringLiteral("Bias");
        case MasterKind::Dark:
            return QStringLiteral("Dark");
        case MasterKind::Flat:
            return QStringLiteral("Flat");
    }
    return {};
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

CCalibrationLibraryWindow::CCalibrationLibraryWindow(QWidget* owner)
    : CFloatingWindow(owner, QStringLiteral("Calibration Library")) {
    folder_ = new QLineEdit(this);
    folder_->setObjectName("folder");
    folder_->setReadOnly(true);
    folder_->setPlaceholderText(QStringLiteral("No folder chosen"));
    choose_ = new QPushButton(QStringLiteral("Folder..."), this);
    tolerance_ = new QLineEdit(this);
    tolerance_->setObjectName("tolerance");
    tolerance_->setMaximumWidth(tolerance_->fontMetrics().horizontalAdvance("888.88") + 16);
    rescan_ = new QPushButton(QStringLiteral("Rescan"), this);
    table_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    QStringList headers;
    for (const char* column : kColumns) headers << column;
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);
    summary_ = new QLabel(this);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("Folder"), this), 0, 0);
    top->addWidget(folder_, 0, 1, 1, 3);
    top->addWidget(choose_, 0, 4);
    top->addWidget(new QLabel(QStringLiteral("Set-point tolerance"), this), 1, 0);
    top->addWidget(tolerance_, 1, 1);
    top->addWidget(new QLabel(QStringLiteral("°C"), this), 1, 2);
    top->setColumnStretch(3, 1);
    top->addWidget(rescan_, 1, 4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_);
    layout->addWidget(summary_);
    resize(860, 360);

    connect(choose_, &QPushButton::clicked, this, &CCalibrationLibraryWindow::ChooseFolder);
    connect(rescan_, &QPushButton::clicked, this, &CCalibrationLibraryWindow::Rescan);
    connect(tolerance_, &QLineEdit::editingFinished, this,
            &CCalibrationLibraryWindow::ApplyTolerance);
}

CCalibrationLibraryWindow::~CCalibrationLibraryWindow() {
    Destroy();
}

void CCalibrationLibraryWindow::Create(QWidget* owner) {
    if (open_) return;
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    RestoreFloatingWindow(*this, kSection);
    tolerance_->setText(Text(FormatText("%g", ReadCalibrationSettings().tolerance)));
    Rescan();
    show();
}

void CCalibrationLibraryWindow::Destroy() {
    if (!open_) return;
    SaveFloatingWindow(*this, kSection);
    open_ = false;
    hide();
}

void CCalibrationLibraryWindow::Rescan() {
    const std::string folder = ReadCalibrationSettings().folder;
    folder_->setText(Text(folder));
    if (folder.empty()) {
        ShowMasters({});
        summary_->setText(QStringLiteral("Choose the folder that holds the masters."));
        return;
    }
    CalibrationLibrary library(folder);
    library.Rebuild();
    ShowMasters(library.Masters());
    const size_t count = library.Masters().size();
    summary_->setText(count == 0 ? QStringLiteral("No masters in %1.").arg(Text(folder))
                                 : QStringLiteral("%1 master%2 in %3.")
                                       .arg(count)
                                       .arg(count == 1 ? "" : "s")
                                       .arg(Text(folder)));
}

void CCalibrationLibraryWindow::ChooseFolder() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    request.initialName = folder_->text();
    const QString chosen = ChooseFile(this, request);
    if (chosen.isEmpty()) return;
    WriteSettingString(kCalibrationSection, kFolderKey, chosen.toStdString());
    Rescan();
}

void CCalibrationLibraryWindow::ApplyTolerance() {
    double tolerance = 0;
    const std::string text = tolerance_->text().toStdString();
    if (std::optional<std::string> message = CheckNumberField(text, 0, kMaxTolerance, tolerance)) {
        ShowMessage(*message);
        tolerance = ReadCalibrationSettings().tolerance;
    } else {
        WriteSettingDouble(kCalibrationSection, kToleranceKey, tolerance);
    }
    tolerance_->setText(Text(FormatText("%g", tolerance)));
}

void CCalibrationLibraryWindow::ShowMasters(const std::vector<MasterInfo>& masters) {
    // Listed as an operator plans them: by kind, then binning, set-point and exposure.
    std::vector<const MasterInfo*> sorted;
    for (const MasterInfo& master : masters) sorted.push_back(&master);
    std::stable_sort(sorted.begin(), sorted.end(), [](const MasterInfo* a, const MasterInfo* b) {
        return std::tie(a->kind, a->binX, a->binY, a->setTemp, a->exposure) <
               std::tie(b->kind, b->binX, b->binY, b->setTemp, b->exposure);
    });
    table_->setRowCount(static_cast<int>(sorted.size()));
    for (int row = 0; row < static_cast<int>(sorted.size()); ++row) {
        const MasterInfo& m = *sorted[row];
        const QString cells[] = {
            KindText(m.kind),
            Text(FormatText("%g s", m.exposure)),
            Text(FormatText("%.1f", m.setTemp)),
            Text(FormatText("%.1f", m.ccdTemp)),
            Text(FormatText("%dx%d", m.binX, m.binY)),
            Text(FormatText("%dx%d at %d,%d", m.width, m.height, m.originX, m.originY)),
            Text(m.camera),
            QString::number(m.count),
            QString::fromLatin1(CombineMethodText(m.method)),
            Text(std::filesystem::path(m.path).filename().string()),
        };
        for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == static_cast<int>(std::size(cells)) - 1) item->setToolTip(Text(m.path));
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();
}

QStringList CCalibrationLibraryWindow::RowTexts() const {
    QStringList rows;
    for (int row = 0; row < table_->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table_->columnCount(); ++column)
            cells << table_->item(row, column)->text();
        rows << cells.join('|');
    }
    return rows;
}

QString CCalibrationLibraryWindow::SummaryText() const {
    return summary_->text();
}
