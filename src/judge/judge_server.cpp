#include "judge/judge_server.h"

#include "judge/bounded_tcp_server.h"
#include "judge/judge_echo.h"

#include <QDateTime>
#include <QHttpServer>
#include <QJsonDocument>
#include <QMetaEnum>

#include <algorithm>
#include <memory>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

using Status = QHttpServerResponder::StatusCode;

// "GET", "POST", "UNKNOWN" for a method the HTTP server does not know.
QString methodName(QHttpServerRequest::Method method)
{
    const char *key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    return QString::fromLatin1(key).toUpper();
}

// Percent-encoded, so that no byte of the peer's can break the log line; without the query,
// whose token is the client's own.
QString logPath(const QHttpServerRequest &request)
{
    const QString path = request.url().path(QUrl::FullyEncoded);
    return path.isEmpty() ? u"-"_s : path;
}

// The HTTP server keeps every connection open for the next request; a client that said it
// sends none need not wait for the judge's time limit to see the connection end.
bool asksToClose(const QHttpServerRequest &request)
{
    const QList<QByteArray> options = request.value("Connection").split(',');
    return std::any_of(options.begin(), options.end(), [](const QByteArray &option) {
        return option.trimmed().compare("close", Qt::CaseInsensitive) == 0;
    });
}

} // namespace

JudgeServer::JudgeServer(LogSink log, const ConnectionLimits &limits, QObject *parent)
    : QObject(parent), m_log(std::move(log)), m_limits(limits), m_http(new QHttpServer(this))
{
    // With no routes, every request reaches this handler: any path, any method, and request
    // targets that no route pattern can name.
    m_http->setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            answer(request, std::move(responder));
        });
}

JudgeServer::~JudgeServer() = default;

bool JudgeServer::listen(const QHostAddress &address, quint16 port)
{
    // A second address is a caller's slip; the text is in Qt's language, as the socket's own are.
    if (m_tcp) {
        m_error = u"already listening"_s;
        return false;
    }
    auto tcp = std::make_unique<BoundedTcpServer>(m_limits);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        return false;
    }
    connect(tcp.get(), &BoundedTcpServer::requestRefused, this, [this](const QHostAddress &peer) {
        writeLog(peer, u"-"_s, u"-"_s, int(Status::RequestHeaderFieldsTooLarge));
    });
    connect(
        tcp.get(), &BoundedTcpServer::connectionRefused, this, [this](const QHostAddress &peer) {
            writeLog(peer, u"-"_s, u"-"_s, int(Status::ServiceUnavailable));
        });
    m_tcp = tcp.release();
    m_http->bind(m_tcp);
    return true;
}

QHostAddress JudgeServer::serverAddress() const
{
    return m_tcp ? m_tcp->serverAddress() : QHostAddress();
}

quint16 JudgeServer::serverPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

int JudgeServer::openConnections() const
{
    return m_tcp ? m_tcp->openConnections() : 0;
}

void JudgeServer::answer(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QHttpServerRequest::Method method = request.method();
    const bool echoed
        = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Post;
    const Status status = echoed ? Status::Ok : Status::MethodNotAllowed;
    auto *socket = qobject_cast<GuardedSocket *>(responder.socket());
    if (echoed)
        responder.write(QJsonDocument(judgeEcho(request)), status);
    else
        responder.write({ { "Allow", "GET, POST" } }, status);
    if (socket && asksToClose(request))
        socket->disconnectFromHost();
    else if (socket)
        socket->requestAnswered();
    writeLog(request.remoteAddress(), methodName(request.method()), logPath(request), int(status));
}

void JudgeServer::writeLog(
    const QHostAddress &peer, const QString &method, const QString &path, int status)
{
    if (!m_log)
        return;
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    m_log(u"%1 %2 %3 %4 %5"_s.arg(time, peerText(peer), method, path, QString::number(status)));
}

} // namespace korvel
