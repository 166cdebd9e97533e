#pragma once

#include "lists/pass_report.h"
#include "lists/target_result.h"
#include "location/location.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// Asks the processor for the cache line at the address ahead of its use. On x86 the instruction
// is written out: GCC 12's dead-code pass drops __builtin_prefetch from some loops.
inline void prefetchLine(const void *address)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(address)));
#else
    __builtin_prefetch(address);
#endif
}

// Stable identity of a row: given when the row is inserted and never reused, so that a late
// result still finds its own row after rows above it were inserted or deleted.
using RowId = quint64;

// The protocols a proxy is tried for: a forward GET (HTTP), a CONNECT tunnel with TLS inside
// (HTTPS), SOCKS4 (4a for names) and SOCKS5 with the name resolved by the proxy.
enum class Protocol : quint8 { Http, Https, Socks4, Socks5 };
inline constexpr int kProtocolCount = 4;
inline constexpr std::array<Protocol, kProtocolCount> kAllProtocols { Protocol::Http,
    Protocol::Https, Protocol::Socks4, Protocol::Socks5 };

class ProtocolSet {
public:
    constexpr ProtocolSet() = default;
    constexpr ProtocolSet(std::initializer_list<Protocol> protocols)
    {
        for (const Protocol p : protocols)
            insert(p);
    }
    static constexpr ProtocolSet all() { return fromBits(0xf); }
    static constexpr ProtocolSet fromBits(quint8 bits)
    {
        ProtocolSet set;
        set.m_bits = bits & 0xf;
        return set;
    }

    constexpr bool contains(Protocol p) const { return m_bits & bit(p); }
    constexpr void insert(Protocol p) { m_bits |= bit(p); }
    constexpr void remove(Protocol p) { m_bits &= quint8(~bit(p)); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr quint8 bits() const { return m_bits; }
    constexpr ProtocolSet operator&(ProtocolSet other) const
    {
        return fromBits(m_bits & other.m_bits);
    }

    friend constexpr bool operator==(ProtocolSet, ProtocolSet) = default;

private:
    static constexpr quint8 bit(Protocol p) { return quint8(1u << unsigned(p)); }
    quint8 m_bits = 0;
};

// "http", "https", "socks4", "socks5": the names the settings, the command line and the list
// formats use.
QString protocolName(Protocol protocol);
std::optional<Protocol> protocolFromName(QStringView name);
// "http,https,socks4,socks5" for all four, in that order.
QString protocolNames(ProtocolSet protocols);
// Nothing when a name is unknown or the list is empty.
std::optional<ProtocolSet> protocolsFromNames(QStringView names);

// The kind of proxy a list line declared with its scheme; Any when it named none. A TLS proxy
// ("tls", "https+tls") is an HTTP proxy whose own port speaks TLS; "https" is an HTTP proxy that
// is used for HTTPS sites, as lists have it.
enum class ProxyKind : quint8 { Any, Http, Socks4, Socks5, Tls };
// The protocols a proxy of the kind can be tried for.
ProtocolSet protocolsOf(ProxyKind kind);

// How a text-list line named its proxy, so that saving writes the line back in the same form.
enum class LineForm : quint8 {
    // address:port, split at the first colon.
    Plain,
    // scheme://host:port or scheme://user:pass@host:port
    Url,
    // user:pass@host:port
    LoginFirst,
    // host:port:user:pass
    LoginLast,
};

// A login for the proxy itself; it is sent to no other host.
struct ProxyLogin {
    QString user;
    QString password;

    friend bool operator==(const ProxyLogin &, const ProxyLogin &) = default;
};

// What a list said about a proxy beyond its address and port.
struct ProxyDeclaration {
    LineForm form = LineForm::Plain;
    // The address was written in brackets (an IPv6 address).
    bool bracketed = false;
    // As written ("socks5h", "HTTP"); empty when the line had none.
    QString scheme;
    std::optional<ProxyLogin> login;

    ProxyKind kind() const;
    bool isPlain() const { return *this == ProxyDeclaration {}; }
    friend bool operator==(const ProxyDeclaration &, const ProxyDeclaration &) = default;
};

// Why a check ended as it did.
enum class CheckStatus : quint8 {
    NotChecked,
    // An archive's delay: some reply came back, but why is not known.
    Answered,
    // A 2xx reply to the test page over at least one protocol.
    Works,
    // It works, but what came back is not the page asked for: the judge did not echo the
    // request's token, or the test page lacks its text. A caching, mocking or page-replacing
    // proxy.
    ContentMismatch,
    // 407, or a SOCKS5 server that accepts only a login, and no login given.
    AuthRequired,
    // A login given and refused.
    AuthFailed,
    // The connection was refused or reset at once.
    Refused,
    // No answer within the time-out.
    Timeout,
    // 502, 503 or 504, or a SOCKS failure reply.
    BadGateway,
    // Another HTTP status; the code is in httpStatus.
    HttpError,
    // It answers, but speaks none of the protocols tried.
    NotProxy,
    // The cells cannot name a proxy; no packet was sent.
    Invalid,
    // Its port answers a TLS handshake: a proxy to be checked as tls://.
    TlsProxy,
    // A TLS proxy whose certificate could not be verified.
    ProxyCertificate,
};
inline constexpr CheckStatus kLastCheckStatus = CheckStatus::ProxyCertificate;

// Found working, or an archive told its delay: what the counts, the filter, the statistics and
// the removal of the rows that do not work call working.
constexpr bool isWorking(CheckStatus status)
{
    return status == CheckStatus::Works || status == CheckStatus::Answered;
}
// Checked, and not working.
constexpr bool isFailed(CheckStatus status)
{
    return status != CheckStatus::NotChecked && !isWorking(status);
}

// How much a proxy hides its client from the server it reaches, as a judge saw it.
enum class Anonymity : quint8 {
    Unknown,
    // The client's own address reaches the server.
    Transparent,
    // The proxy announces itself, but not the client's address.
    Anonymous,
    // Nothing tells the server a proxy is in between.
    Elite,
};

// What one check of a proxy found.
struct CheckResult {
    CheckStatus status = CheckStatus::NotChecked;
    // Half the time until the reply's status line and headers, rounded down: the delay column.
    std::optional<int> delayMs;
    // The whole time until the reply's headers.
    std::optional<int> responseMs;
    Location location;
    // The protocols that work, each with its whole response time.
    ProtocolSet protocols;
    std::array<std::optional<int>, kProtocolCount> protocolMs;
    // The HTTP status behind HttpError, BadGateway or AuthRequired, when one came back.
    int httpStatus = 0;
    // Through the judge: the anonymity, the address the judge saw the request come from, and
    // that address's location when it is not the proxy's own.
    Anonymity anonymity = Anonymity::Unknown;
    // How many tries the check took, the last one included; 0 when not known.
    quint8 tries = 0;
    QString exitIp;
    Location exitLocation;
    // What the proxy passed on to the judge unchanged, stripped or rewrote.
    PassReport passes;
    // libcurl's timers of the probe the delay came from, from its start: connected, the reply's
    // first byte, its headers.
    std::optional<int> connectMs;
    std::optional<int> firstByteMs;
    std::optional<int> totalMs;
    // Bytes per second of the speed page's body through the proxy.
    std::optional<qint64> speedBps;
    // One per target site of the run, in its order; none when the proxy did not work.
    TargetResults targets;

    // The delay column shows the time-out text: checked, and no delay to show.
    bool showsTimeout() const
    {
        return status != CheckStatus::NotChecked && status != CheckStatus::Answered && !delayMs;
    }
    friend bool operator==(const CheckResult &, const CheckResult &) = default;
};

// What a pool file knows of a row read from it: the proxy's id there and its standing.
struct PoolStanding {
    qint64 poolId = 0;
    // The share of the last day's checks that worked, 0 to 1; none without checks that day.
    std::optional<double> uptimeDay;
    // Milliseconds since the epoch; 0 when never checked.
    qint64 lastCheckedMs = 0;

    friend bool operator==(const PoolStanding &, const PoolStanding &) = default;
};

// One row of a proxy list. The result and the declaration live apart from the address and
// port, so that a plain row never checked costs only those two: lists of millions of rows are
// common.
class ProxyRecord {
public:
    ProxyRecord() = default;
    ProxyRecord(QString address, QString port) : address(std::move(address)), port(std::move(port))
    {
    }
    ProxyRecord(const ProxyRecord &other);
    ProxyRecord &operator=(const ProxyRecord &other);
    ProxyRecord(ProxyRecord &&) noexcept = default;
    ProxyRecord &operator=(ProxyRecord &&) noexcept = default;

    RowId id = 0;
    // Both exactly as they were read; the host alone when the line had a scheme or a login.
    QString address;
    QString port;

    const CheckResult &result() const;
    // A delay cell of an archive that holds no result Korvel writes (another tool's text): shown
    // and saved as it stands until the row is checked.
    const QString &delayNote() const;
    // A new result replaces the old one and its note.
    void setResult(CheckResult result, QString delayNote = {});
    // The same for a result that stays with its sender (a tick's batch): the texts it shares
    // with the row's last result, a location above all, are kept rather than copied again.
    void updateResult(const CheckResult &result);
    void clearResult();

    const ProxyDeclaration &declaration() const;
    void setDeclaration(ProxyDeclaration declaration);

    const PoolStanding &poolStanding() const;
    void setPoolStanding(const PoolStanding &standing);

    // Asks the processor for the result block ahead of its use: a tick visits many thousands of
    // rows whose blocks lie far apart, out of the cache.
    void prefetchResult() const
    {
        if (!m_extra)
            return;
        const char *block = reinterpret_cast<const char *>(m_extra.get());
        for (size_t at = 0; at < sizeof(CheckResult); at += kCacheLine)
            prefetchLine(block + at);
    }

private:
    static constexpr size_t kCacheLine = 64;
    struct Extra {
        CheckResult result;
        QString delayNote;
        ProxyDeclaration declaration;
        PoolStanding pool;
    };
    void dropExtraIfEmpty();
    Extra &extra();
    std::unique_ptr<Extra> m_extra;
};

// A finished check, addressed to its row.
struct RowResult {
    RowId id = 0;
    CheckResult result;
};
using ResultBatch = std::vector<RowResult>;

} // namespace korvel
