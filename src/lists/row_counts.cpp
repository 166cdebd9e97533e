#include "lists/row_counts.h"

#include "lists/proxy_list.h"

namespace korvel {

RowCounts countRows(const ProxyList &list)
{
    RowCounts counts;
    counts.total = list.count();
    for (int row = 0; row < counts.total; ++row) {
        const CheckResult &result = list.record(row)->result();
        if (result.status == CheckStatus::NotChecked)
            ++counts.untested;
        else if (isFailed(result.status))
            ++counts.failed;
    }
    counts.works = counts.total - counts.untested - counts.failed;
    return counts;
}

std::vector<RowId> failedRowIds(const ProxyList &list)
{
    std::vector<RowId> ids;
    for (int row = 0; row < list.count(); ++row) {
        const ProxyRecord &record = *list.record(row);
        if (isFailed(record.result().status))
            ids.push_back(record.id);
    }
    return ids;
}

} // namespace korvel
