#include "table/target_columns.h"

#include <QCoreApplication>

#include <limits>

namespace korvel {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Columns", text);
}

QString reasonText(TargetReason reason)
{
    switch (reason) {
    case TargetReason::Timeout:
        return translated(QT_TRANSLATE_NOOP("Columns", "超时"));
    case TargetReason::Refused:
        return translated(QT_TRANSLATE_NOOP("Columns", "连接被拒"));
    case TargetReason::ProxyRefused:
        return translated(QT_TRANSLATE_NOOP("Columns", "代理拒绝"));
    case TargetReason::Tls:
        return translated(QT_TRANSLATE_NOOP("Columns", "TLS 失败"));
    case TargetReason::BadReply:
        return translated(QT_TRANSLATE_NOOP("Columns", "回复异常"));
    case TargetReason::NotAsked:
        return translated(QT_TRANSLATE_NOOP("Columns", "未询问"));
    case TargetReason::None:
    case TargetReason::Status:
    case TargetReason::NoMatch:
        break;
    }
    return {};
}

} // namespace

QString targetCellText(const ProxyRecord &record, QStringView name)
{
    const TargetResult *target = findTarget(record.result().targets, name);
    if (!target)
        return {};
    switch (target->verdict) {
    case TargetVerdict::Reached:
        return translated(QT_TRANSLATE_NOOP("Columns", "可达 %1 ms"))
            .arg(target->totalMs.value_or(0));
    case TargetVerdict::Blocked:
        return (target->reason == TargetReason::NoMatch
                ? translated(QT_TRANSLATE_NOOP("Columns", "内容不符 (%1)"))
                : translated(QT_TRANSLATE_NOOP("Columns", "被拒 (%1)")))
            .arg(target->httpStatus);
    case TargetVerdict::Failed:
        return translated(QT_TRANSLATE_NOOP("Columns", "失败 (%1)"))
            .arg(reasonText(target->reason));
    }
    return {};
}

qint64 targetSortKey(const ProxyRecord &record, QStringView name)
{
    constexpr qint64 kRank = qint64(std::numeric_limits<int>::max()) + 1;
    const TargetResult *target = findTarget(record.result().targets, name);
    if (!target)
        return 3 * kRank;
    return qint64(target->verdict) * kRank + target->totalMs.value_or(0);
}

QStringList newTargetNames(const QStringList &known, std::span<const RowResult> results)
{
    QStringList added;
    for (const RowResult &row : results) {
        for (const TargetResult &target : row.result.targets) {
            if (!known.contains(target.name) && !added.contains(target.name))
                added << target.name;
        }
    }
    return added;
}

} // namespace korvel
