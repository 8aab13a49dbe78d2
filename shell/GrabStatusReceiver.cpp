// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GrabStatusReceiver.h"

#include <QMetaObject>

CGrabStatusReceiver::CGrabStatusReceiver(QObject* parent) : QObject(parent) {
    // Each queued call asks the event loop for one run; a run takes everything queued by then,
    // so later wakes find nothing left and return at once.
    SetWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { RunPending(); }, Qt::QueuedConnection);
    });
}
