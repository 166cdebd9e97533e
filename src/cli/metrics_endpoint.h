#pragma once

#include "web/metrics_server.h"

#include <QString>

#include <memory>

namespace korvel::cli {

// Serves the exposition at http://ADDRESS:PORT/metrics, for a command's --metrics, and says
// where on standard error; nothing, with the problem printed, when it cannot listen.
std::unique_ptr<MetricsServer> startMetrics(
    const QString &address, MetricsServer::Exposition exposition);

} // namespace korvel::cli
