#pragma once

#include "engine/abort_signal.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace korvel {

// Whether the test page answers when asked directly, as a run is about to ask it through every
// proxy: with no proxy at all (not even one from the environment), within the time-out.
struct TestPageReach {
    bool reached = false;
    // When not: libcurl's reason, or the HTTP status that was not 2xx.
    QString why;
};

TestPageReach askTestPageDirectly(
    const QByteArray &testUrl, std::chrono::milliseconds timeout, const AbortSignal *abort);

} // namespace korvel
