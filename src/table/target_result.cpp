#include "table/target_result.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

constexpr std::array kVerdicts { TargetVerdict::Reached, TargetVerdict::Blocked,
    TargetVerdict::Failed };
constexpr std::array kReasons { TargetReason::None, TargetReason::Status, TargetReason::NoMatch,
    TargetReason::Timeout, TargetReason::Refused, TargetReason::ProxyRefused, TargetReason::Tls,
    TargetReason::BadReply, TargetReason::NotAsked };

template<typename Enum, size_t N, typename Name>
std::optional<Enum> fromName(const std::array<Enum, N> &values, Name name, QStringView text)
{
    for (const Enum value : values) {
        if (name(value) == text)
            return value;
    }
    return std::nullopt;
}

} // namespace

QString targetVerdictName(TargetVerdict verdict)
{
    switch (verdict) {
    case TargetVerdict::Reached:
        return u"reached"_s;
    case TargetVerdict::Blocked:
        return u"blocked"_s;
    case TargetVerdict::Failed:
        return u"failed"_s;
    }
    return {};
}

std::optional<TargetVerdict> targetVerdictFromName(QStringView name)
{
    return fromName(kVerdicts, targetVerdictName, name);
}

QString targetReasonName(TargetReason reason)
{
    switch (reason) {
    case TargetReason::None:
        return {};
    case TargetReason::Status:
        return u"status"_s;
    case TargetReason::NoMatch:
        return u"no_match"_s;
    case TargetReason::Timeout:
        return u"timeout"_s;
    case TargetReason::Refused:
        return u"refused"_s;
    case TargetReason::ProxyRefused:
        return u"proxy_refused"_s;
    case TargetReason::Tls:
        return u"tls"_s;
    case TargetReason::BadReply:
        return u"bad_reply"_s;
    case TargetReason::NotAsked:
        return u"not_asked"_s;
    }
    return {};
}

std::optional<TargetReason> targetReasonFromName(QStringView name)
{
    return fromName(kReasons, targetReasonName, name);
}

const TargetResult *findTarget(const TargetResults &results, QStringView name)
{
    for (const TargetResult &result : results) {
        if (result.name == name)
            return &result;
    }
    return nullptr;
}

} // namespace korvel
