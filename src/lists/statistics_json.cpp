#include "lists/statistics_json.h"

#include "lists/record_codes.h"

#include <QJsonArray>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

QJsonArray delaysJson(const RunStatistics &stats)
{
    QJsonArray delays;
    for (int bucket = 0; bucket < kDelayBucketCount; ++bucket) {
        const QJsonValue to = bucket + 1 < kDelayBucketCount
            ? QJsonValue(kDelayBucketFloors[size_t(bucket) + 1])
            : QJsonValue(QJsonValue::Null);
        delays.append(QJsonObject { { u"from_ms"_s, kDelayBucketFloors[size_t(bucket)] },
            { u"to_ms"_s, to }, { u"count"_s, stats.delays[size_t(bucket)] } });
    }
    return delays;
}

} // namespace

QString statisticsStatusKey(CheckStatus status)
{
    if (status == CheckStatus::NotChecked)
        return u"not_checked"_s;
    if (status == CheckStatus::Answered)
        return u"answered"_s;
    return statusCode(status);
}

QString statisticsAnonymityKey(Anonymity anonymity)
{
    return anonymity == Anonymity::Unknown ? u"unknown"_s : anonymityCode(anonymity);
}

QJsonObject statisticsJson(const RunStatistics &stats)
{
    QJsonObject statuses;
    for (int status = 0; status < kCheckStatusCount; ++status) {
        if (stats.statuses[size_t(status)] > 0)
            statuses.insert(
                statisticsStatusKey(CheckStatus(status)), stats.statuses[size_t(status)]);
    }
    QJsonObject protocols;
    for (const Protocol protocol : kAllProtocols)
        protocols.insert(protocolName(protocol), stats.protocols[size_t(protocol)]);
    QJsonObject anonymity;
    for (int a = 0; a < kAnonymityCount; ++a)
        anonymity.insert(statisticsAnonymityKey(Anonymity(a)), stats.anonymity[size_t(a)]);
    QJsonArray countries;
    for (const auto &[country, count] : stats.countries)
        countries.append(QJsonObject { { u"country"_s, country }, { u"count"_s, count } });
    return {
        { u"rows"_s, stats.rows },
        { u"works"_s, stats.works },
        { u"statuses"_s, statuses },
        { u"protocols"_s, protocols },
        { u"anonymity"_s, anonymity },
        { u"countries"_s, countries },
        { u"delays"_s, delaysJson(stats) },
    };
}

} // namespace korvel
