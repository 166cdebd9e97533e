#pragma once

#include <QHostAddress>
#include <QString>

#include <cstdio>

namespace korvel::cli {

// Where a judge listens. Port 0 takes any free port.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};

// "ADDRESS:PORT": an IPv4 address, an IPv6 address in brackets ("[::1]:8080") or localhost
// (127.0.0.1). "[::]" listens on IPv6 and IPv4 alike, "0.0.0.0" on IPv4 only. The problem with
// the text, or empty when target holds the address.
QString readListenAddress(const QString &text, ListenAddress &target);
// "127.0.0.1:8080", "[::1]:8080": the address as a URL names it.
QString authorityOf(const QHostAddress &address, quint16 port);

// Serves Korvel's judge at the address until Ctrl+C or SIGTERM: one line on out says where, and
// each request leaves a line on log. The exit status: done after a stop, usage for a bad
// address, and a file error when the address cannot be listened on.
int runJudgeCommand(const QString &listen, std::FILE *out = stdout, std::FILE *log = stderr);

} // namespace korvel::cli
