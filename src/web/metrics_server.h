#pragma once

#include "judge/guarded_socket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace korvel {

class BoundedTcpServer;

// GET /metrics and nothing else, for the commands that run until stopped (watch, serve): their
// own counters in the Prometheus text format. It listens on loopback only and answers requests
// for a loopback name only, so that no page elsewhere can read it through a browser.
class MetricsServer : public QObject {
    Q_OBJECT

public:
    using Exposition = std::function<QByteArray()>;

    explicit MetricsServer(Exposition exposition, QObject *parent = nullptr);
    ~MetricsServer() override;

    // False for an address other than loopback, or one that cannot be listened on.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    quint16 serverPort() const;

private:
    void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    Exposition m_exposition;
    QHttpServer *m_http;
    BoundedTcpServer *m_tcp = nullptr;
    QString m_error;
};

// Families and samples of the text exposition format, in the order they are added.
class MetricText {
public:
    void family(const char *name, const char *type, const char *help);
    void sample(const QByteArray &name, const QByteArray &labels, const QByteArray &value);
    void sample(const QByteArray &name, const QByteArray &labels, qint64 value);
    QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
};

} // namespace korvel
