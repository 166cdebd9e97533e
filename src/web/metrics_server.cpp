#include "web/metrics_server.h"

#include "judge/bounded_tcp_server.h"
#include "web/web_access.h"

#include <QHttpServer>

#include <memory>

namespace korvel {

using namespace Qt::StringLiterals;

MetricsServer::MetricsServer(Exposition exposition, QObject *parent)
    : QObject(parent), m_exposition(std::move(exposition)), m_http(new QHttpServer(this))
{
    m_http->setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            answer(request, std::move(responder));
        });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    if (!address.isLoopback()) {
        m_error = u"metrics are served on loopback only"_s;
        return false;
    }
    auto tcp = std::make_unique<BoundedTcpServer>(ConnectionLimits {}, this);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        return false;
    }
    m_tcp = tcp.release();
    m_http->bind(m_tcp);
    return true;
}

quint16 MetricsServer::serverPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

void MetricsServer::answer(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    using Status = QHttpServerResponder::StatusCode;
    auto *socket = qobject_cast<GuardedSocket *>(responder.socket());
    if (!isLoopbackHost(request.value("Host")))
        responder.write("a loopback name only\n", "text/plain", Status::Forbidden);
    else if (request.method() != QHttpServerRequest::Method::Get)
        responder.write({ { "Allow", "GET" } }, Status::MethodNotAllowed);
    else if (request.url().path() != u"/metrics" || !request.query().isEmpty())
        responder.write("only /metrics\n", "text/plain", Status::NotFound);
    else
        responder.write(m_exposition(), "text/plain; version=0.0.4; charset=utf-8", Status::Ok);
    if (socket)
        socket->requestAnswered();
}

void MetricText::family(const char *name, const char *type, const char *help)
{
    m_text += "# HELP " + QByteArray(name) + ' ' + help + '\n';
    m_text += "# TYPE " + QByteArray(name) + ' ' + type + '\n';
}

void MetricText::sample(const QByteArray &name, const QByteArray &labels, const QByteArray &value)
{
    m_text += name;
    if (!labels.isEmpty())
        m_text += '{' + labels + '}';
    m_text += ' ' + value + '\n';
}

void MetricText::sample(const QByteArray &name, const QByteArray &labels, qint64 value)
{
    sample(name, labels, QByteArray::number(value));
}

} // namespace korvel
