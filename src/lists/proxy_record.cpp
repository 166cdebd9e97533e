#include "lists/proxy_record.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace korvel {

QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Http:
        return u"http"_s;
    case Protocol::Https:
        return u"https"_s;
    case Protocol::Socks4:
        return u"socks4"_s;
    case Protocol::Socks5:
        return u"socks5"_s;
    }
    return {};
}

std::optional<Protocol> protocolFromName(QStringView name)
{
    for (const Protocol protocol : kAllProtocols) {
        if (name.compare(protocolName(protocol), Qt::CaseInsensitive) == 0)
            return protocol;
    }
    return std::nullopt;
}

QString protocolNames(ProtocolSet protocols)
{
    QString names;
    for (const Protocol protocol : kAllProtocols) {
        if (!protocols.contains(protocol))
            continue;
        if (!names.isEmpty())
            names += u',';
        names += protocolName(protocol);
    }
    return names;
}

std::optional<ProtocolSet> protocolsFromNames(QStringView names)
{
    ProtocolSet set;
    for (const QStringView name : names.split(u',')) {
        const std::optional<Protocol> protocol = protocolFromName(name.trimmed());
        if (!protocol)
            return std::nullopt;
        set.insert(*protocol);
    }
    if (set.isEmpty())
        return std::nullopt;
    return set;
}

ProtocolSet protocolsOf(ProxyKind kind)
{
    switch (kind) {
    case ProxyKind::Any:
        return ProtocolSet::all();
    case ProxyKind::Http:
    case ProxyKind::Tls:
        return { Protocol::Http, Protocol::Https };
    case ProxyKind::Socks4:
        return { Protocol::Socks4 };
    case ProxyKind::Socks5:
        return { Protocol::Socks5 };
    }
    return {};
}

ProxyKind ProxyDeclaration::kind() const
{
    const QString lower = scheme.toLower();
    if (lower == u"http" || lower == u"https")
        return ProxyKind::Http;
    if (lower == u"socks4" || lower == u"socks4a")
        return ProxyKind::Socks4;
    if (lower == u"socks5" || lower == u"socks5h")
        return ProxyKind::Socks5;
    if (lower == u"tls" || lower == u"https+tls")
        return ProxyKind::Tls;
    return ProxyKind::Any;
}

ProxyRecord::ProxyRecord(const ProxyRecord &other)
    : id(other.id), address(other.address), port(other.port),
      m_extra(other.m_extra ? std::make_unique<Extra>(*other.m_extra) : nullptr)
{
}

ProxyRecord &ProxyRecord::operator=(const ProxyRecord &other)
{
    if (this != &other)
        *this = ProxyRecord(other);
    return *this;
}

const CheckResult &ProxyRecord::result() const
{
    static const CheckResult unchecked;
    return m_extra ? m_extra->result : unchecked;
}

const QString &ProxyRecord::delayNote() const
{
    static const QString none;
    return m_extra ? m_extra->delayNote : none;
}

const ProxyDeclaration &ProxyRecord::declaration() const
{
    static const ProxyDeclaration plain;
    return m_extra ? m_extra->declaration : plain;
}

const PoolStanding &ProxyRecord::poolStanding() const
{
    static const PoolStanding none;
    return m_extra ? m_extra->pool : none;
}

ProxyRecord::Extra &ProxyRecord::extra()
{
    if (!m_extra)
        m_extra = std::make_unique<Extra>();
    return *m_extra;
}

void ProxyRecord::dropExtraIfEmpty()
{
    if (m_extra && m_extra->result == CheckResult {} && m_extra->delayNote.isEmpty()
        && m_extra->declaration.isPlain() && m_extra->pool == PoolStanding {})
        m_extra.reset();
}

void ProxyRecord::setResult(CheckResult result, QString delayNote)
{
    if (!m_extra && result == CheckResult {} && delayNote.isEmpty())
        return;
    // A row checked again keeps its allocation: a tick rewrites many thousands of rows.
    Extra &block = extra();
    block.result = std::move(result);
    block.delayNote = std::move(delayNote);
    dropExtraIfEmpty();
}

namespace {

void assignText(QString &to, const QString &from)
{
    if (!to.isSharedWith(from))
        to = from;
}

void assignLocation(Location &to, const Location &from)
{
    assignText(to.country, from.country);
    assignText(to.province, from.province);
    assignText(to.city, from.city);
    assignText(to.isp, from.isp);
}

} // namespace

void ProxyRecord::updateResult(const CheckResult &result)
{
    if (!m_extra && result == CheckResult {})
        return;
    Extra &block = extra();
    CheckResult &to = block.result;
    // Field by field, so that a field added to CheckResult must be added here too.
    static_assert(sizeof(void *) != 8 || sizeof(CheckResult) == 360,
        "a new field of CheckResult is not copied");
    to.status = result.status;
    to.delayMs = result.delayMs;
    to.responseMs = result.responseMs;
    assignLocation(to.location, result.location);
    to.protocols = result.protocols;
    to.protocolMs = result.protocolMs;
    to.httpStatus = result.httpStatus;
    to.anonymity = result.anonymity;
    to.tries = result.tries;
    assignText(to.exitIp, result.exitIp);
    assignLocation(to.exitLocation, result.exitLocation);
    to.passes = result.passes;
    to.connectMs = result.connectMs;
    to.firstByteMs = result.firstByteMs;
    to.totalMs = result.totalMs;
    to.speedBps = result.speedBps;
    to.targets = result.targets;
    block.delayNote.clear();
    dropExtraIfEmpty();
}

void ProxyRecord::clearResult()
{
    setResult({});
}

void ProxyRecord::setDeclaration(ProxyDeclaration declaration)
{
    if (!m_extra && declaration.isPlain())
        return;
    extra().declaration = std::move(declaration);
    dropExtraIfEmpty();
}

void ProxyRecord::setPoolStanding(const PoolStanding &standing)
{
    if (!m_extra && standing == PoolStanding {})
        return;
    extra().pool = standing;
    dropExtraIfEmpty();
}

} // namespace korvel
