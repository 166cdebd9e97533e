#include "lists/target_result.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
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

namespace {

QJsonValue numberOrNull(std::optional<int> number)
{
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

bool numberFrom(const QJsonValue &value, std::optional<int> &number)
{
    number.reset();
    if (value.isNull() || value.isUndefined())
        return true;
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d < 0 || d > 999'999'999 || std::floor(d) != d)
        return false;
    number = int(d);
    return true;
}

std::optional<TargetResult> resultFrom(const QString &name, const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    TargetResult result;
    result.name = name;
    const std::optional<TargetVerdict> verdict
        = targetVerdictFromName(object.value(u"verdict"_s).toString());
    const QJsonValue reason = object.value(u"reason"_s);
    const std::optional<TargetReason> why = reason.isNull() || reason.isUndefined()
        ? std::optional(TargetReason::None)
        : targetReasonFromName(reason.toString());
    std::optional<int> status;
    if (!verdict || !why || !numberFrom(object.value(u"http_status"_s), status)
        || !numberFrom(object.value(u"first_byte_ms"_s), result.firstByteMs)
        || !numberFrom(object.value(u"total_ms"_s), result.totalMs))
        return std::nullopt;
    result.verdict = *verdict;
    result.reason = *why;
    result.httpStatus = status.value_or(0);
    return result;
}

} // namespace

QByteArray targetsToJson(const TargetResults &results)
{
    // Written by hand, in the results' order.
    QByteArray out = "{";
    for (const TargetResult &result : results) {
        QJsonObject object;
        object.insert(u"verdict"_s, targetVerdictName(result.verdict));
        object.insert(u"http_status"_s,
            numberOrNull(result.httpStatus ? std::optional(result.httpStatus) : std::nullopt));
        object.insert(u"first_byte_ms"_s, numberOrNull(result.firstByteMs));
        object.insert(u"total_ms"_s, numberOrNull(result.totalMs));
        object.insert(u"reason"_s,
            result.reason == TargetReason::None ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(targetReasonName(result.reason)));
        if (out.size() > 1)
            out += ',';
        // Names are letters, digits and ".-_": nothing to escape.
        out += '"' + result.name.toUtf8() + R"(":)"
            + QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    return out + '}';
}

std::optional<TargetResults> targetsFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // QJsonObject holds its keys in the order of the names, as results are kept.
    const QJsonObject object = document.object();
    TargetResults results;
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<TargetResult> result = resultFrom(it.key(), it.value());
        if (!result)
            return std::nullopt;
        results.push_back(std::move(*result));
    }
    return results;
}

void sortByName(TargetResults &results)
{
    std::sort(results.begin(), results.end(),
        [](const TargetResult &a, const TargetResult &b) { return a.name < b.name; });
}

const TargetResult *findTarget(const TargetResults &results, QStringView name)
{
    for (const TargetResult &result : results) {
        if (result.name == name)
            return &result;
    }
    return nullptr;
}

bool reachedTarget(const TargetResults &results, QStringView name)
{
    if (name.isEmpty())
        return true;
    const TargetResult *found = findTarget(results, name);
    return found && found->verdict == TargetVerdict::Reached;
}

} // namespace korvel
