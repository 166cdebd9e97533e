#pragma once

#include "engine/abort_signal.h"
#include "location/location.h"

#include <QString>

#include <chrono>

namespace korvel {

// The probe: which page to ask for, how long to wait, and what may cut it short.
struct ProbeOptions {
    // host or host:port of the server that serves /Korvex.html.
    QString testServer;
    // Bounds the whole probe, from connecting to the end of the reply's headers.
    std::chrono::milliseconds timeout { 3000 };
    const AbortSignal *abort = nullptr;
};

// The HTTP location lookup: which service to ask, how long to wait, and what may cut it short.
struct LookupOptions {
    // host or host:port of the IP-lookup service.
    QString lookupHost;
    std::chrono::milliseconds timeout { 3000 };
    const AbortSignal *abort = nullptr;
};

// One check at a time on the caller's thread; a run drives the same transfers on its loops.

// Half the time until the test page's status line and headers came back through the proxy,
// in milliseconds, rounded down; -1 on any failure. Any HTTP reply counts. Never throws.
int TestProxy(const QString &address, const QString &port, const ProbeOptions &options);

// Asks the lookup service for the address's location and fills the four fields from its JSON
// reply; fields the reply lacks stay as they are. Returns 1 when a whole reply arrived
// (whatever it held), 0 otherwise, leaving the fields alone. Never throws.
int QueryLocation(const QString &address, Location &location, const LookupOptions &options);

} // namespace korvel
