// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's end of the status protocol on Qt: queued calls run on the user-interface
// thread from its event loop.
#pragma once

#include <QObject>

#include "acquisition/GrabStatusQueue.h"

class CGrabStatusReceiver : public QObject, public GrabStatusQueue {
    Q_OBJECT

  public:
    // Create it on the user-interface thread.
    explicit CGrabStatusReceiver(QObject* parent = nullptr);
};
