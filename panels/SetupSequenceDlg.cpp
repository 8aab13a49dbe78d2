// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/SetupSequenceDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <filesystem>

#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"

namespace {

// A path counts as a folder only when it is non-empty and names an existing directory. The
// error_code overload turns a filesystem error into false instead of an exception.
bool IsFolder(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// Builds a line edit that accepts only runs of decimal digits, so a minus sign or letters cannot
// be typed. An emptied field still passes the validator and is left for the parse in accept(). The
// validator is parented to the edit and is deleted with it.
QLineEdit* DigitsEdit(QWidget* parent, const char* name, int value) {
    auto* edit = new QLineEdit(QString::number(value), parent);
    edit->setObjectName(name);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

}  // namespace

// Every value comes from the "Sequence" settings, with a fallback when a key is absent. The
// fallback is 0 for the numbers and the switches, except overwriting, which defaults to on (1).
// Flags are stored as integers, and any non-zero value reads as on.
CSetupSequenceDlg::CSetupSequenceDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Setup Sequence");
    SequenceSettings& s = settings_;
    s.startNumber = ReadSettingInt(kSequenceSection, "StartSeqNum", 0);
    s.count = ReadSettingInt(kSequenceSection, "Count", 0);
    s.appendSeq = ReadSettingInt(kSequenceSection, "AppendSequence", 0) != 0;
    s.appendDate = ReadSettingInt(kSequenceSection, "AppendDate", 0) != 0;
    s.appendTime = ReadSettingInt(kSequenceSection, "AppendTime", 0) != 0;
    s.overwrite = ReadSettingInt(kSequenceSection, "OverwriteExisting", 1) != 0;
    s.appendFilter = ReadSettingInt(kSequenceSection, "AppendFilter", 0) != 0;
    s.prefix = ReadSettingString(kSequenceSection, "FilenamePrefix", "");
    s.folder = ReadSettingString(kSequenceSection, "FilenamePath", "");
    // A folder deleted since it was chosen is not offered again.
    if (!IsFolder(s.folder)) s.folder.clear();

    auto* grid = new QGridLayout(this);
    folder_ = new QLineEdit(QString::fromStdString(s.folder), this);
    folder_->setObjectName("folder");
    auto* browse = new QPushButton("...", this);
    prefix_ = new QLineEdit(QString::fromStdString(s.prefix), this);
    prefix_->setObjectName("prefix");
    start_ = DigitsEdit(this, "start", s.startNumber);
    count_ = DigitsEdit(this, "count", s.count);
    appendSeq_ = new QCheckBox("Append Sequence", this);
    appendDate_ = new QCheckBox("Append Date", this);
    appendTime_ = new QCheckBox("Append Time", this);
    overwrite_ = new QCheckBox("Overwrite Existing", this);
    // The filter wheel's filter in place, when there is a wheel.
    appendFilter_ = new QCheckBox("Append Filter", this);
    appendFilter_->setChecked(s.appendFilter);
    appendSeq_->setChecked(s.appendSeq);
    appendDate_->setChecked(s.appendDate);
    appendTime_->setChecked(s.appendTime);
    overwrite_->setChecked(s.overwrite);
    grid->addWidget(new QLabel("Save file path:", this), 0, 0);
    grid->addWidget(folder_, 0, 1, 1, 2);
    grid->addWidget(browse, 0, 3);
    grid->addWidget(new QLabel("Filename Prefix:", this), 1, 0);
    grid->addWidget(prefix_, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Start Suffix:", this), 2, 0);
    grid->addWidget(start_, 2, 1);
    grid->addWidget(new QLabel("Count:", this), 3, 0);
    grid->addWidget(count_, 3, 1);
    grid->addWidget(new QLabel("(0 for no limit)", this), 3, 2);
    grid->addWidget(appendSeq_, 4, 0);
    grid->addWidget(appendDate_, 4, 1);
    grid->addWidget(appendTime_, 5, 0);
    grid->addWidget(overwrite_, 5, 1);
    grid->addWidget(appendFilter_, 4, 2);
    auto* begin = new QPushButton("Begin", this);
    begin->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    grid->addWidget(begin, 6, 2);
    grid->addWidget(cancel, 6, 3);
    connect(begin, &QPushButton::clicked, this, &CSetupSequenceDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSetupSequenceDlg::reject);
    connect(browse, &QPushButton::clicked, this, &CSetupSequenceDlg::BrowseFolder);
}

// The folder browser opens at whatever path is in the field. Closing it without a choice returns
// an empty string, which leaves the field as it was.
void CSetupSequenceDlg::BrowseFolder() {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, "Select a destination folder.", folder_->text());
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

void CSetupSequenceDlg::accept() {
    // Works on a copy, so a number that fails to parse returns before settings_ or the stored
    // settings change. The dialog then stays open with the focus on that field.
    SequenceSettings s = settings_;
    if (!ParseDialogInt(start_->text().toStdString(), s.startNumber)) {
        ShowMessage(kEnterInteger, MessageIcon::Warning);
        start_->setFocus();
        return;
    }
    if (!ParseDialogInt(count_->text().toStdString(), s.count)) {
        ShowMessage(kEnterInteger, MessageIcon::Warning);
        count_->setFocus();
        return;
    }
    s.appendSeq = appendSeq_->isChecked();
    s.appendDate = appendDate_->isChecked();
    s.appendTime = appendTime_->isChecked();
    s.overwrite = overwrite_->isChecked();
    s.appendFilter = appendFilter_->isChecked();
    s.prefix = prefix_->text().toStdString();
    s.folder = folder_->text().toStdString();
    // settings_ takes the entered values before the path checks, so Settings() reflects them even
    // when Begin is refused below.
    settings_ = s;

    // Only the first problem is reported, checked in this order: empty prefix, empty folder, then
    // a folder that is not an existing directory.
    const char* problem = nullptr;
    if (s.prefix.empty())
        problem = kEmptyPrefixMessage;
    else if (s.folder.empty())
        problem = kEmptyPathMessage;
    else if (!IsFolder(s.folder))
        problem = kInvalidPathMessage;

    // The values are stored before any problem is shown, so a refused Begin still keeps what was
    // typed for the next opening of the dialog. The bools go in as 0 or 1.
    WriteSettingInt(kSequenceSection, "StartSeqNum", s.startNumber);
    WriteSettingInt(kSequenceSection, "Count", s.count);
    WriteSettingInt(kSequenceSection, "AppendSequence", s.appendSeq);
    WriteSettingInt(kSequenceSection, "AppendDate", s.appendDate);
    WriteSettingInt(kSequenceSection, "AppendTime", s.appendTime);
    WriteSettingInt(kSequenceSection, "OverwriteExisting", s.overwrite);
    WriteSettingInt(kSequenceSection, "AppendFilter", s.appendFilter);
    WriteSettingString(kSequenceSection, "FilenamePrefix", s.prefix);
    WriteSettingString(kSequenceSection, "FilenamePath", s.folder);

    if (problem) {
        ShowMessage(problem, MessageIcon::Warning);
        return;
    }
    QDialog::accept();
}

// The dialog lives on the stack for the modal exec(), and its settings are copied out before it is
// destroyed. Any result other than Accepted gives nullopt, including closing the window.
std::optional<SequenceSettings> CSetupSequenceDlg::Ask(QWidget* parent) {
    CSetupSequenceDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Settings();
}
