#pragma once

#include <QString>

#include <chrono>

namespace korvel {

// What one test run needs to know, fixed at Start.
struct RunConfig {
    int threadCount = 10;
    std::chrono::milliseconds timeout { 3000 };
    // host or host:port of the server that serves /Korvex.html.
    QString testServer;
    // host or host:port of the IP-lookup service; empty selects the offline location database.
    QString lookupHost;
    // The offline location database file.
    QString locationDatabase;
};

} // namespace korvel
