#pragma once

#include "lists/proxy_record.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>

namespace korvel {

// The columns after the fixed ones, one per target site the table's results name, in the order
// the names first came.

// The cell of the target's column: "可达 120 ms", "被拒 (403)", "内容不符 (200)", "失败 (超时)";
// empty when the row's proxy was not asked for the site.
QString targetCellText(const ProxyRecord &record, QStringView name);
// Reached first, quickest first; then blocked, then failed; rows not asked last.
qint64 targetSortKey(const ProxyRecord &record, QStringView name);
// The target names of the results that the list does not hold yet, in the order they come.
QStringList newTargetNames(const QStringList &known, std::span<const RowResult> results);

} // namespace korvel
