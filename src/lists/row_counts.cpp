#include "lists/row_counts.h"

#include "lists/proxy_list.h"

namespace korvel {

RowCounts countRows(const ProxyList &table)
{
    RowCounts counts;
    counts.total = table.count();
    for (int row = 0; row < counts.total; ++row) {
        const CheckResult &result = table.record(row)->result();
        if (result.status == CheckStatus::NotChecked)
            ++counts.untested;
        else if (isFailed(result.status))
            ++counts.failed;
    }
    counts.works = counts.total - counts.untested - counts.failed;
    return counts;
}

std::vector<RowId> failedRowIds(const ProxyList &table)
{
    std::vector<RowId> ids;
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &record = *table.record(row);
        if (isFailed(record.result().status))
            ids.push_back(record.id);
    }
    return ids;
}

} // namespace korvel
