#include "cli/judge_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/interrupt_signal.h"
#include "judge/judge_server.h"
#include "location/ip_address.h"
#include "location/utf8.h"

#include <QEventLoop>

#include <optional>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

std::optional<quint16> portNumber(QStringView text)
{
    // Five digits keep the number at 99999 or less, far from overflowing a uint; "70000" gets
    // through here and is refused by the range check below.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Plain ASCII digits only, so a sign or a space is refused and toUInt has nothing left to fail
    // on.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const uint number = text.toUInt();
    if (number > 65535)
        return std::nullopt;
    return quint16(number);
}

std::optional<QHostAddress> ipv4Address(QStringView text)
{
    const std::optional<IpAddress> address = parseIpLiteral(text);
    // The colon test refuses an IPv4 address in IPv6 spelling, whatever isV4 says of it.
    if (!address || !address->isV4() || text.contains(u':'))
        return std::nullopt;
    const auto &bytes = address->bytes;
    return QHostAddress(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16
        | quint32(bytes[14]) << 8 | quint32(bytes[15]));
}

// Bare "::" is Qt's IPv6-only any-address; the dual-stack one takes IPv4 peers as well.
std::optional<QHostAddress> ipv6Address(QStringView text)
{
    const std::optional<IpAddress> address = parseIpLiteral(text);
    if (!address || !text.contains(u':'))
        return std::nullopt;
    const QHostAddress host(address->bytes.data());
    return host == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::Any) : host;
}

QString noAddress(const QString &text)
{
    return u"'%1' is not ADDRESS:PORT; write it as 127.0.0.1:8080, [::1]:8080 or localhost:8080"_s
        .arg(text);
}

QString readHost(const QString &text, QStringView host, ListenAddress &target)
{
    std::optional<QHostAddress> address;
    // Brackets are tested before the bare colon, since a bracketed address has colons too.
    // "::1:8080" arrives here as the host "::1" and gets the message about brackets.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        address = ipv6Address(host.sliced(1, host.size() - 2));
    else if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (host.contains(u':'))
        return u"the IPv6 address in '%1' goes in brackets, as in [::1]:8080"_s.arg(text);
    else
        address = ipv4Address(host);
    if (!address)
        return u"'%2' in '%1' is not an IPv4 address, an IPv6 address in brackets or localhost"_s
            .arg(text, host.toString());
    target.address = *address;
    return {};
}

} // namespace

QString authorityOf(const QHostAddress &address, quint16 port)
{
    const QString host = address.toString();
    const QString bracketed
        = address.protocol() == QAbstractSocket::IPv4Protocol ? host : u"[%1]"_s.arg(host);
    return u"%1:%2"_s.arg(bracketed).arg(port);
}

QString readListenAddress(const QString &text, ListenAddress &target)
{
    // The port follows the last colon; an IPv6 address in brackets has its own before it.
    const qsizetype colon = text.lastIndexOf(u':');
    const qsizetype bracket = text.lastIndexOf(u']');
    // Zero or less covers a missing colon and an empty host (":8080"). In "[::1]" the last colon
    // is at 2 and the bracket at 4, so that colon belongs to the address and there is no port.
    if (colon <= 0 || colon < bracket)
        return noAddress(text);
    const QStringView port = QStringView(text).sliced(colon + 1);
    const std::optional<quint16> number = portNumber(port);
    if (!number)
        return u"the port '%2' in '%1' is not a number from 0 to 65535"_s.arg(
            text, port.toString());
    // The target is written only once both parts are known to be good, so a failed call leaves it
    // as it was.
    if (const QString problem = readHost(text, QStringView(text).first(colon), target);
        !problem.isEmpty())
        return problem;
    target.port = *number;
    return {};
}

int runJudgeCommand(const QString &listen, std::FILE *out, std::FILE *log)
{
    ListenAddress where;
    if (const QString problem = readListenAddress(listen, where); !problem.isEmpty()) {
        printError(printableText(problem));
        return ExitUsage;
    }
    // SIGTERM (kill, a service manager, a container's stop) ends the judge as Ctrl+C does.
    InterruptSignal interrupt(InterruptSignal::Stop::CtrlCOrTerminate);
    JudgeServer judge([log](const QString &line) { printText(log, line + u'\n'); });
    if (!judge.listen(where.address, where.port)) {
        printError(u"cannot listen on %1: %2"_s.arg(
            authorityOf(where.address, where.port), judge.errorString()));
        return ExitFileError;
    }
    printText(out,
        u"judge listening on http://%1/; Ctrl+C stops it\n"_s.arg(
            authorityOf(judge.serverAddress(), judge.serverPort())));
    QEventLoop loop;
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &loop, &QEventLoop::quit);
    interrupt.setPhase(InterruptSignal::Phase::Running);
    loop.exec();
    return ExitDone;
}

} // namespace korvel::cli
