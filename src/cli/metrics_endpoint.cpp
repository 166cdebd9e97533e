/*
 * Reads the address, starts a metrics server on it and reports the outcome on standard error.
 * Either failure prints its reason and returns null; otherwise the caller owns the listening
 * server.
 */
#include "cli/metrics_endpoint.h"

#include "cli/console.h"
#include "cli/judge_command.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

std::unique_ptr<MetricsServer> startMetrics(
    const QString &address, MetricsServer::Exposition exposition)
{
    ListenAddress where;
    if (const QString problem = readListenAddress(address, where); !problem.isEmpty()) {
        printError(problem);
        return nullptr;
    }
    auto server = std::make_unique<MetricsServer>(std::move(exposition));
    if (!server->listen(where.address, where.port)) {
        printError(u"cannot serve metrics on %1: %2"_s.arg(address, server->errorString()));
        return nullptr;
    }
    const QString host = where.address.protocol() == QAbstractSocket::IPv6Protocol
        ? u"[%1]"_s.arg(where.address.toString())
        : where.address.toString();
    printError(u"metrics on http://%1:%2/metrics"_s.arg(host).arg(server->serverPort()));
    return server;
}

} // namespace korvel::cli
