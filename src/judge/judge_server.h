#pragma once

#include "judge/guarded_socket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace korvel {

class BoundedTcpServer;

// Korvel's own judge: answers every GET and POST, whatever its path, with what it saw of the
// request as JSON (see judgeEcho()); any other method gets 405. It keeps nothing of what it serves; each
// request leaves one line in the log: time, peer, method, path and status.
class JudgeServer : public QObject {
    Q_OBJECT

public:
    using LogSink = std::function<void(const QString &line)>;

    explicit JudgeServer(
        LogSink log, const ConnectionLimits &limits = {}, QObject *parent = nullptr);
    ~JudgeServer() override;

    // Port 0 takes any free port; serverPort() tells which. One address per judge.
    bool listen(const QHostAddress &address, quint16 port);
    // Why listen() failed.
    QString errorString() const { return m_error; }
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int openConnections() const;

private:
    void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void writeLog(const QHostAddress &peer, const QString &method, const QString &path, int status);

    LogSink m_log;
    ConnectionLimits m_limits;
    QHttpServer *m_http;
    BoundedTcpServer *m_tcp = nullptr;
    QString m_error;
};

} // namespace korvel
