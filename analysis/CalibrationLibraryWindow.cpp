// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/CalibrationLibraryWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <tuple>

#include "analysis/WindowPlacement.h"
#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/FrameCalibration.h"
#include "calibration/LibraryPlanSettings.h"
#include "document/FileDialogs.h"

namespace {

// This section holds only the window's placement. The folder and tolerance keys below are written
// under kCalibrationSection.
constexpr char kSection[] = "CalibrationLibrary";
constexpr char kFolderKey[] = "folder";
constexpr char kToleranceKey[] = "tolerance";
// Beyond this the set-points of frame and master are simply different.
constexpr double kMaxTolerance = 20.0;
// Plan limits: an hour's exposure, binning as the panel offers it, frames enough for any master.
constexpr double kMaxExposure = 3600.0;
constexpr int kMaxBinning = 8;
constexpr int kMaxCount = 500;
// Bounds for the plan's set-point field, checked in ApplyPlan.
constexpr double kLowestSetPoint = -100.0, kHighestSetPoint = 40.0;
// A cooler that has not settled in this time will not: the run stops and says so.
constexpr double kCoolingTimeoutSeconds = 30 * 60;
// However tight matching is, the sensor's reading wanders by a few hundredths.
constexpr double kLeastSensorTolerance = 0.2;

// The order here must match the cells that ShowMasters builds for each row. The last column, File,
// is the one that gets the full path as a tooltip.
const char* const kColumns[] = {"Kind",   "Exposure", "Set-point °C", "CCD-TEMP °C", "Binning",
                                "Window", "Camera",   "Frames",       "Method",      "File"};

// A value outside the three kinds falls through the switch and gives an empty text.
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

// "Dark 30 s at 2x2"
QString MasterLine(const MasterInfo& m) {
    // A bias has no exposure, so its line names only the binning, for example "Bias at 1x1".
    if (m.kind == MasterKind::Bias) return QStringLiteral("Bias at %1x%2").arg(m.binX).arg(m.binY);
    return QStringLiteral("%1 %2 s at %3x%4")
        .arg(KindText(m.kind), Text(NumberText(m.exposure)))
        .arg(m.binX)
        .arg(m.binY);
}

// "1 h 02 min", "3 min 05 s", "42 s"
QString DurationText(double seconds) {
    // The seconds are rounded and negatives become 0. For example, 3725.4 becomes 3725, which
    // gives 1 h and 3725/60 % 60 = 2 min, so "1 h 02 min". 185 gives "3 min 05 s".
    const long total = std::lround(std::max(0.0, seconds));
    if (total >= 3600) return QString::asprintf("%ld h %02ld min", total / 3600, total / 60 % 60);
    if (total >= 60) return QString::asprintf("%ld min %02ld s", total / 60, total % 60);
    return QString::asprintf("%ld s", total);
}

}  // namespace

// Nothing is read from the settings here; Create fills the fields each time the window opens.
CCalibrationLibraryWindow::CCalibrationLibraryWindow(QWidget* owner)
    : CFloatingWindow(owner, QStringLiteral("Calibration Library")) {
    folder_ = new QLineEdit(this);
    folder_->setObjectName("folder");
    folder_->setReadOnly(true);
    folder_->setPlaceholderText(QStringLiteral("No folder chosen"));
    choose_ = new QPushButton(QStringLiteral("Folder..."), this);
    tolerance_ = new QLineEdit(this);
    tolerance_->setObjectName("tolerance");
    // The tolerance field is wide enough for six characters plus a margin.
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
    // CreatePlanEditor ends in UpdateButtons, which also disables choose_, so choose_ must already
    // exist at this point.
    QWidget* plan = CreatePlanEditor();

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
    layout->addWidget(plan);
    resize(860, 560);

    connect(choose_, &QPushButton::clicked, this, &CCalibrationLibraryWindow::ChooseFolder);
    connect(rescan_, &QPushButton::clicked, this, &CCalibrationLibraryWindow::Rescan);
    connect(tolerance_, &QLineEdit::editingFinished, this,
            &CCalibrationLibraryWindow::ApplyTolerance);
}

// StopRun comes first so that the thread, which reads request_ and posts back to this object, is
// joined before anything is torn down. Destroy then saves the window's place.
CCalibrationLibraryWindow::~CCalibrationLibraryWindow() {
    StopRun();
    Destroy();
}

QWidget* CCalibrationLibraryWindow::CreatePlanEditor() {
    auto* box = new QGroupBox(QStringLiteral("Plan"), this);
    auto field = [box](const char* name, int characters) {
        auto* edit = new QLineEdit(box);
        edit->setObjectName(name);
        // Each field is at least as wide as the given number of digits, plus a margin.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(characters, '8')) + 16);
        return edit;
    };
    planBias_ = new QCheckBox(QStringLiteral("Bias"), box);
    planBias_->setObjectName("planBias");
    planDarks_ = field("planDarks", 14);
    planFlat_ = field("planFlat", 6);
    planBinnings_ = field("planBinnings", 6);
    planCount_ = field("planCount", 4);
    planSetTemp_ = field("planSetTemp", 6);
    missing_ = new QLabel(box);
    missing_->setObjectName("missing");
    missing_->setWordWrap(true);
    take_ = new QPushButton(QStringLiteral("Take missing"), box);
    abortRun_ = new QPushButton(QStringLiteral("Abort"), box);
    progress_ = new QProgressBar(box);
    // With a range of 0 to 1 at value 0, the bar stays empty until the first progress report sets
    // the real range.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    timeLeft_ = new QLabel(box);
    timeLeft_->setObjectName("timeLeft");
    step_ = new QLabel(box);
    step_->setObjectName("step");

    auto* grid = new QGridLayout;
    grid->addWidget(planBias_, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Dark exposures (s)"), box), 0, 1);
    grid->addWidget(planDarks_, 0, 2, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Flat exposure (s, 0: none)"), box), 1, 0);
    grid->addWidget(planFlat_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Binnings"), box), 1, 3);
    grid->addWidget(planBinnings_, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Frames per master"), box), 2, 0);
    grid->addWidget(planCount_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Set-point (°C)"), box), 2, 3);
    grid->addWidget(planSetTemp_, 2, 4);
    // The fields keep their widths; what the window has beyond them stays at the right.
    grid->setColumnStretch(5, 1);
    auto* run = new QHBoxLayout;
    run->addWidget(take_);
    run->addWidget(abortRun_);
    run->addWidget(progress_, 1);
    run->addWidget(timeLeft_);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(grid);
    layout->addWidget(missing_);
    layout->addLayout(run);
    layout->addWidget(step_);

    // Finishing any plan field revalidates and stores the whole plan, not just that field.
    for (QLineEdit* edit : {planDarks_, planFlat_, planBinnings_, planCount_, planSetTemp_})
        connect(edit, &QLineEdit::editingFinished, this, &CCalibrationLibraryWindow::ApplyPlan);
    connect(planBias_, &QCheckBox::toggled, this, &CCalibrationLibraryWindow::ApplyPlan);
    connect(take_, &QPushButton::clicked, this, &CCalibrationLibraryWindow::TakeMissing);
    // The flag is read by the run thread. The button stays disabled because UpdateButtons enables
    // it only while abort_ is false.
    connect(abortRun_, &QPushButton::clicked, this, [this] {
        abort_ = true;
        abortRun_->setEnabled(false);
        step_->setText(QStringLiteral("Aborting..."));
    });
    // anyMissing_ is still false here, so Take missing starts disabled.
    UpdateButtons();
    return box;
}

void CCalibrationLibraryWindow::ShowPlan(const LibraryPlan& plan) {
    // Without the blocker, setChecked would emit toggled and call ApplyPlan, which calls ShowPlan
    // again. setText emits no editingFinished, so the line edits need no blocker.
    const QSignalBlocker quiet(planBias_);
    planBias_->setChecked(plan.bias);
    planDarks_->setText(Text(NumberListText(plan.darkExposures)));
    planFlat_->setText(Text(NumberText(plan.flatExposure)));
    // The integer binnings are widened to doubles so that the same list formatter serves them.
    planBinnings_->setText(
        Text(NumberListText(std::vector<double>(plan.binnings.begin(), plan.binnings.end()))));
    planCount_->setText(QString::number(plan.count));
    planSetTemp_->setText(Text(NumberText(plan.setTemp)));
}

// Each check runs only while no earlier one has failed, so the first bad field decides the
// message. A plan is stored only when every field passes.
void CCalibrationLibraryWindow::ApplyPlan() {
    LibraryPlan plan;
    plan.bias = planBias_->isChecked();
    std::vector<double> binnings;
    std::optional<std::string> message = ParseNumberList(planDarks_->text().toStdString(), 0.001,
                                                         kMaxExposure, true, plan.darkExposures);
    if (!message)
        message =
            CheckNumberField(planFlat_->text().toStdString(), 0, kMaxExposure, plan.flatExposure);
    if (!message)
        message =
            ParseNumberList(planBinnings_->text().toStdString(), 1, kMaxBinning, false, binnings);
    plan.binnings.clear();
    for (double bin : binnings) {
        // A fractional binning such as 2.5 sets the message; the truncated value pushed here is
        // dropped, because the plan is then reread from the settings.
        if (!message && bin != std::floor(bin)) message = IntRangeMessage(1, kMaxBinning);
        plan.binnings.push_back(static_cast<int>(bin));
    }
    if (!message)
        message = CheckIntField(planCount_->text().toStdString(), 1, kMaxCount, plan.count);
    if (!message)
        message = CheckNumberField(planSetTemp_->text().toStdString(), kLowestSetPoint,
                                   kHighestSetPoint, plan.setTemp);
    if (message) {
        ShowMessage(*message);
        // On any error the stored plan is reread, so every field reverts, not only the bad one.
        plan = ReadLibraryPlan();
    } else {
        WriteLibraryPlan(plan);
    }
    // Shown as stored, so that the fields always say what Take missing will do.
    ShowPlan(plan);
    ShowMissing();
}

bool CCalibrationLibraryWindow::Missing(std::vector<MasterInfo>& missing) const {
    missing.clear();
    // No camera object, or no open handle, means there is nothing to match against.
    if (!camera_ || camera_->Camera() == VYR_NO_HANDLE) return false;
    const CameraCapabilities& caps = camera_->Capabilities();
    const CalibrationSettings settings = ReadCalibrationSettings();
    FrameInfo full;
    full.camera = caps.Model;
    full.originX = caps.ImagingArea[0];
    full.originY = caps.ImagingArea[1];
    // ImagingArea is read as left, top, right, bottom. For example, {8, 4, 1032, 772} gives origin
    // 8,4 and a 1024x768 frame.
    full.width = caps.ImagingArea[2] - caps.ImagingArea[0];
    full.height = caps.ImagingArea[3] - caps.ImagingArea[1];
    CalibrationLibrary library(settings.folder);
    // The index is rebuilt on each call, so files added since the last Rescan count as well.
    library.Rebuild();
    missing = MissingMasters(ReadLibraryPlan(), library, full, settings.tolerance);
    return true;
}

void CCalibrationLibraryWindow::ShowMissing() {
    std::vector<MasterInfo> missing;
    // The flag is reset first, so Take missing stays disabled on every branch except a non-empty
    // list.
    anyMissing_ = false;
    // The folder is checked before the camera, so with neither present the user is first asked for
    // a folder.
    if (ReadCalibrationSettings().folder.empty()) {
        missing_->setText(QStringLiteral("Choose a folder for the library."));
    } else if (!Missing(missing)) {
        missing_->setText(QStringLiteral("Connect a camera to see which masters are missing."));
    } else if (missing.empty()) {
        missing_->setText(QStringLiteral("Nothing is missing."));
    } else {
        QStringList lines;
        for (const MasterInfo& m : missing) lines << MasterLine(m);
        anyMissing_ = true;
        missing_->setText(QStringLiteral("Missing: ") + lines.join(QStringLiteral(", ")));
    }
    UpdateButtons();
}

void CCalibrationLibraryWindow::UpdateButtons() {
    const bool taking = Taking();
    const bool cameraFree =
        camera_ && camera_->Camera() != VYR_NO_HANDLE && !camera_->GrabRunning();
    take_->setEnabled(!taking && cameraFree && anyMissing_);
    abortRun_->setEnabled(taking && !abort_);
    // During a run the plan fields and the Folder button are locked. The tolerance field and
    // Rescan are not in this list.
    for (QWidget* w : std::initializer_list<QWidget*>{
             planBias_, planDarks_, planFlat_, planBinnings_, planCount_, planSetTemp_, choose_})
        w->setEnabled(!taking);
}

void CCalibrationLibraryWindow::SetCamera(ICalibrationCamera* camera) {
    // The run is stopped while camera_ still points at the old camera, since StopRun releases the
    // hold through it.
    if (!camera) StopRun();
    camera_ = camera;
    if (open_) ShowMissing();
}

void CCalibrationLibraryWindow::CameraStateChanged() {
    // During a run the list is not recomputed; RunEnded rescans when the run finishes.
    if (open_ && !Taking()) ShowMissing();
}

void CCalibrationLibraryWindow::TakeMissing() {
    std::vector<MasterInfo> missing;
    // Missing recomputes the list here rather than trusting the text on screen.
    if (Taking() || !Missing(missing) || missing.empty() || camera_->GrabRunning()) return;
    const LibraryPlan plan = ReadLibraryPlan();
    const CalibrationSettings settings = ReadCalibrationSettings();
    request_ = {};
    request_.camera = camera_->Camera();
    request_.folder = settings.folder;
    request_.masters = std::move(missing);
    request_.setTemp = plan.setTemp;
    // The matching tolerance never drops below the sensor floor. A stored 0 becomes 0.2, while 0.5
    // stays 0.5.
    request_.tolerance = std::max(settings.tolerance, kLeastSensorTolerance);
    request_.coolingTimeout = kCoolingTimeoutSeconds;
    // The cooler is the camera side's: it ramps and records the set-point there.
    request_.setCooler = false;
    // The set-point goes out on this thread before the run starts.
    camera_->ApplySetPoint(plan.setTemp);
    // A camera that cannot hold its shutter open is taken to have none to close either.
    request_.hasShutter = camera_->Capabilities().HoldShutterOpen;
    // The callback runs on the run thread. The queued call copies p and shows it on the window's
    // thread.
    request_.progress = [this](const MasterTakingProgress& p) {
        QMetaObject::invokeMethod(
            this, [this, p] { ShowProgress(p); }, Qt::QueuedConnection);
    };
    // The question is shown on this thread while the run waits for it, or for an abort.
    request_.ask = [this](const std::string& question) {
        // The promise is shared with the queued lambda, so it stays alive even when ask returns
        // early on abort.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        QMetaObject::invokeMethod(
            this,
            [this, question, answer] {
                ShowMessage(question, MessageIcon::Information);
                // The answer is whether an abort had been asked for by the time the message was
                // shown.
                answer->set_value(!abort_);
            },
            Qt::QueuedConnection);
        // Polling every 50 ms lets an abort end the wait even while the message is still open or
        // queued.
        while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (abort_) return false;
        return !abort_ && answered.get();
    };
    // The camera is held, and abort_ cleared, before the thread starts and reads them.
    camera_->HoldCamera(true);
    abort_ = false;
    progress_->setRange(0, 1);
    progress_->setValue(0);
    timeLeft_->clear();
    step_->setText(QStringLiteral("Starting..."));
    run_ = std::thread([this] {
        std::string error;
        // The thread reads request_ and abort_ and converts the error before posting back.
        // RunEnded therefore runs on the window's thread.
        const bool done = TakeMissingMasters(request_, abort_, error);
        const QString why = Text(error);
        QMetaObject::invokeMethod(
            this, [this, done, why] { RunEnded(done, why); }, Qt::QueuedConnection);
    });
    // run_ is already joinable, so Taking() is true and the buttons switch to their running state.
    UpdateButtons();
}

void CCalibrationLibraryWindow::ShowProgress(const MasterTakingProgress& p) {
    // Reports queued before StopRun joined the thread arrive when Taking() is false and are
    // dropped.
    if (!Taking()) return;
    // A framesTotal of 0 still gives a range of 0 to 1.
    progress_->setRange(0, std::max(1, p.framesTotal));
    progress_->setValue(p.framesDone);
    progress_->setFormat(QStringLiteral("%1 of %2 frames").arg(p.framesDone).arg(p.framesTotal));
    timeLeft_->setText(QStringLiteral("Time left: ") + DurationText(p.secondsLeft));
    step_->setText(Text(p.step));
}

void CCalibrationLibraryWindow::RunEnded(bool done, const QString& error) {
    // If StopRun has already joined the thread, this late notice is ignored. Otherwise the join
    // returns at once, because posting this call is the thread's last step.
    if (!Taking()) return;
    run_.join();
    if (camera_) camera_->HoldCamera(false);
    timeLeft_->clear();
    if (done) {
        progress_->setValue(progress_->maximum());
        step_->setText(QStringLiteral("All missing masters were taken."));
    } else if (error == kMasterTakingAbortedText) {
        step_->setText(QStringLiteral("Aborted: no half-made master was kept."));
    } else {
        step_->setText(QStringLiteral("Stopped: ") + error);
        ShowMessage(error.toStdString());
    }
    // Rescan refreshes the table and the missing list; through ShowMissing it re-enables the
    // buttons.
    Rescan();
}

void CCalibrationLibraryWindow::StopRun() {
    // StopRun blocks until TakeMissingMasters returns; an ask that is waiting gives up within
    // about 50 ms.
    if (!Taking()) return;
    abort_ = true;
    run_.join();
    if (camera_) camera_->HoldCamera(false);
    UpdateButtons();
}

void CCalibrationLibraryWindow::Create(QWidget* owner) {
    if (open_) return;
    // The window flags are passed again so that reparenting keeps the window floating.
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    RestoreFloatingWindow(*this, kSection);
    // The fields are filled from the settings each time the window opens, so values changed
    // elsewhere are picked up.
    tolerance_->setText(Text(NumberText(ReadCalibrationSettings().tolerance)));
    ShowPlan(ReadLibraryPlan());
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
        // With no folder, the table is emptied before the prompt is shown.
        ShowMasters({});
        summary_->setText(QStringLiteral("Choose the folder that holds the masters."));
        ShowMissing();
        return;
    }
    CalibrationLibrary library(folder);
    library.Rebuild();
    ShowMasters(library.Masters());
    const size_t count = library.Masters().size();
    // One master reads "1 master in ..."; any other non-zero count, for example 3, reads "3
    // masters in ...".
    summary_->setText(count == 0 ? QStringLiteral("No masters in %1.").arg(Text(folder))
                                 : QStringLiteral("%1 master%2 in %3.")
                                       .arg(count)
                                       .arg(count == 1 ? "" : "s")
                                       .arg(Text(folder)));
    ShowMissing();
}

void CCalibrationLibraryWindow::ChooseFolder() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    request.initialName = folder_->text();
    const QString chosen = ChooseFile(this, request);
    // An empty result means the dialog was cancelled, and the stored folder stays as it was.
    if (chosen.isEmpty()) return;
    WriteSettingString(kCalibrationSection, kFolderKey, chosen.toStdString());
    Rescan();
}

void CCalibrationLibraryWindow::ApplyTolerance() {
    double tolerance = 0;
    const std::string text = tolerance_->text().toStdString();
    // Valid values run from 0 to kMaxTolerance. An invalid entry brings up the message and the
    // stored tolerance is shown again.
    if (std::optional<std::string> message = CheckNumberField(text, 0, kMaxTolerance, tolerance)) {
        ShowMessage(*message);
        tolerance = ReadCalibrationSettings().tolerance;
    } else {
        WriteSettingDouble(kCalibrationSection, kToleranceKey, tolerance);
    }
    // The field is rewritten in the stored number format, whether the value was accepted or
    // restored.
    tolerance_->setText(Text(NumberText(tolerance)));
    ShowMissing();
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
        // One cell per kColumns entry, in the same order.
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
            // The File cell shows only the file name; the tooltip gives the full path.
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

QString CCalibrationLibraryWindow::MissingText() const {
    return missing_->text();
}

QString CCalibrationLibraryWindow::StepText() const {
    return step_->text();
}

QString CCalibrationLibraryWindow::TimeLeftText() const {
    return timeLeft_->text();
}
