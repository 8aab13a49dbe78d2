// Lumenta: the acquisition program.
#include <QApplication>
#include <QTimer>

#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "view/LumentaView.h"

namespace {

// For the project's screenshot script: LUMENTA_SCREENSHOT names a PNG file that receives a
// picture of the main window shortly after start, after LUMENTA_SCREENSHOT_ZOOM zoom-in
// steps in the active image window; then the program ends.
void ScheduleScreenshot(CMainFrame* frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT");
    if (path.isEmpty()) return;
    const int zoomSteps = qEnvironmentVariableIntValue("LUMENTA_SCREENSHOT_ZOOM");
    QTimer::singleShot(1500, frame, [frame, path, zoomSteps] {
        if (CLumentaView* view = frame->ActiveView())
            for (int i = 0; i < zoomSteps; ++i) view->ZoomIn();
        QTimer::singleShot(500, frame, [frame, path] {
            const bool saved = frame->grab().save(path, "PNG");
            QApplication::exit(saved ? 0 : 2);
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    CLumentaApp app;
    if (!app.InitInstance(QApplication::arguments())) return 1;
    ScheduleScreenshot(app.MainFrame());
    return QApplication::exec();
}
