#pragma once

#include "engine/abort_signal.h"
#include "engine/run_records.h"

#include <QString>

#include <chrono>
#include <functional>
#include <string_view>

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

// Fills country, province, city and isp of a result for an address. The HTTP lookup is one
// such source; a test run takes whichever one its owner gives it and calls it from all its
// workers at once. A source that waits on the network should end when the signal fires.
using LocationSource
    = std::function<void(const QString &address, RowResult &result, const AbortSignal &abort)>;

// True when address is a host name or an IP literal and port a number from 1 to 65535, so
// that the pair can name nothing but an HTTP proxy.
bool isValidProxyName(const QString &address, const QString &port);

// Half the time until the test page's status line and headers came back through the proxy,
// in milliseconds, rounded down; -1 on any failure. Any HTTP reply counts. Never throws.
int TestProxy(const QString &address, const QString &port, const ProbeOptions &options);

// Asks the lookup service for the address's location and fills the four text fields from its
// JSON reply; fields the reply lacks stay as they are. Returns 1 when a whole reply arrived
// (whatever it held), 0 otherwise, leaving the fields alone. Never throws.
int QueryLocation(const QString &address, RowResult &result, const LookupOptions &options);

// Sets country, province, city and isp from the string values of those keys, matched without
// regard to case, in a lookup reply's top-level JSON object; sets nothing for anything else.
void fillLocationFromReply(std::string_view reply, RowResult &result);

// The lookup and the probe side by side, so that a check takes the longer of the two rather
// than their sum. Fills the location fields as QueryLocation does, and calls locationKnown,
// when given, as soon as they are filled; returns TestProxy's delay.
int CheckProxy(const QString &address, const QString &port, const ProbeOptions &probe,
    const LookupOptions &lookup, RowResult &result,
    const std::function<void(const RowResult &)> &locationKnown = {});

// QueryLocation as a location source, for the given service and time-out.
LocationSource httpLocationSource(const QString &lookupHost, std::chrono::milliseconds timeout);

QString Utf8ToWide(const char *s);

} // namespace korvel
