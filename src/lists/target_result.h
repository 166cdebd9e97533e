#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace korvel {

// What asking a proxy for one target site came to.
enum class TargetVerdict : quint8 {
    // The answer showed what the target must show.
    Reached,
    // An answer came back that does not: a status out of range (the site or the proxy refused),
    // or a page without the text or the pattern.
    Blocked,
    // No answer from the site through the proxy.
    Failed,
};

// Why a target was blocked or failed; None when it was reached.
enum class TargetReason : quint8 {
    None,
    // Blocked: the status is outside the target's range.
    Status,
    // Blocked: the status is in range, but the page lacks the text or the pattern.
    NoMatch,
    // Failed: no answer within the check's time.
    Timeout,
    // Failed: the connection to the proxy was refused, reset or closed.
    Refused,
    // Failed: the proxy refused the tunnel or the SOCKS request to the site.
    ProxyRefused,
    // Failed: the TLS handshake with the site failed or its certificate was not trusted.
    Tls,
    // Failed: what came back is not HTTP.
    BadReply,
    // Failed: the check ran out of time before the target could be asked.
    NotAsked,
};

// One target's result for one proxy.
struct TargetResult {
    QString name;
    TargetVerdict verdict = TargetVerdict::Failed;
    TargetReason reason = TargetReason::NotAsked;
    // The site's final status; 0 when none came back (a refused tunnel's status is its own).
    int httpStatus = 0;
    // From the request's start until the first byte of the answer, and until its end (libcurl's
    // timers).
    std::optional<int> firstByteMs;
    std::optional<int> totalMs;

    friend bool operator==(const TargetResult &, const TargetResult &) = default;
};
using TargetResults = std::vector<TargetResult>;

// The names the list formats write: "reached", "blocked", "failed"; "" for None, "status",
// "no_match", "timeout", "refused", "proxy_refused", "tls", "bad_reply", "not_asked".
QString targetVerdictName(TargetVerdict verdict);
std::optional<TargetVerdict> targetVerdictFromName(QStringView name);
QString targetReasonName(TargetReason reason);
std::optional<TargetReason> targetReasonFromName(QStringView name);

// {"NAME": {"verdict", "http_status", "first_byte_ms", "total_ms", "reason"}, …}, compact, in
// the results' order; a status of 0, an unknown time and no reason are null.
// A record keeps its results in the order of their names, which is how they read back.
QByteArray targetsToJson(const TargetResults &results);
// Nothing when the text is not such an object.
std::optional<TargetResults> targetsFromJson(const QByteArray &json);
void sortByName(TargetResults &results);

// The result for the named target; null when the proxy was not asked for it.
const TargetResult *findTarget(const TargetResults &results, QStringView name);
// The named target was reached; any name when empty.
bool reachedTarget(const TargetResults &results, QStringView name);

} // namespace korvel
