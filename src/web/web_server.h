#pragma once

#include "judge/guarded_socket.h"
#include "web/pool_metrics.h"
#include "web/web_access.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <random>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QHttpServerResponse;

namespace korvel {

class BoundedTcpServer;
class PoolSnapshots;
class PoolView;
struct PoolEntry;

struct WebSettings {
    // Empty: no token, which only a loopback address may go without.
    QByteArray token;
    // Proxies' logins in the answers; only with a token.
    bool showLogins = false;
    // The one other origin whose pages may read the answers; empty: none.
    QByteArray allowOrigin;
    // The page's language: English, or Chinese.
    bool english = false;
    ConnectionLimits limits;
};

// The pool as a read-only HTTP service: the API under /api/, Prometheus metrics at /metrics and
// the page at /. Every request is answered from the latest view of the pool; nothing is ever
// written to it.
class WebServer : public QObject {
    Q_OBJECT

public:
    WebServer(PoolSnapshots &pool, WebSettings settings, QObject *parent = nullptr);
    ~WebServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    QHostAddress serverAddress() const;
    quint16 serverPort() const;

private:
    struct Answer;

    void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Answer route(const QHttpServerRequest &request);
    Answer routeApi(const QHttpServerRequest &request, const QString &path);
    bool admitted(const QHttpServerRequest &request) const;
    Answer login(const QHttpServerRequest &request);
    Answer proxies(const QHttpServerRequest &request);
    Answer randomProxy(const QHttpServerRequest &request);
    Answer oneProxy(const QString &name);
    Answer statistics(const QHttpServerRequest &request);
    Answer sources();
    Answer metrics();
    Answer page(const QString &path);
    void appendEntry(QByteArray &out, const PoolEntry &entry) const;
    QByteArray textLines(const std::vector<const PoolEntry *> &entries) const;

    PoolSnapshots &m_pool;
    WebSettings m_settings;
    QHttpServer *m_http;
    BoundedTcpServer *m_tcp = nullptr;
    bool m_loopback = true;
    QString m_error;
    WebSessions m_sessions;
    WebCounters m_counters;
    std::mt19937_64 m_random;
};

} // namespace korvel
