#pragma once

#include "engine/run_config.h"

#include <QString>

#include <chrono>

namespace korvel::test {

// A run that tries HTTP only: what tests of the run's own workings (threads, stops, lookups)
// use, so that their servers see one request per check.
inline RunConfig httpRunConfig(int threads, std::chrono::milliseconds timeout, QString testServer,
    QString lookupHost = {}, QString locationDatabase = {})
{
    RunConfig config;
    config.threadCount = threads;
    config.timeout = timeout;
    config.testServer = std::move(testServer);
    config.lookupHost = std::move(lookupHost);
    config.locationDatabase = std::move(locationDatabase);
    config.protocols = { Protocol::Http };
    return config;
}

} // namespace korvel::test
