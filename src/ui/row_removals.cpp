#include "ui/row_removals.h"

#include "lists/row_problem.h"

#include <QAction>
#include <QSet>

#include <unordered_set>

namespace korvel {

RowRemovals::RowRemovals(ProxyTable &table, QAction &undo, QObject *parent)
    : QObject(parent), m_table(table), m_undo(undo)
{
    m_undo.setEnabled(false);
    connect(&m_undo, &QAction::triggered, this, &RowRemovals::undo);
}

int RowRemovals::clearTimeouts()
{
    // The delay column's rule: whatever shows the timeout text goes, refused and invalid rows too.
    return remove(
        [](const ProxyRecord &row) { return row.result().showsTimeout(); }, tr("清除超时"));
}

int RowRemovals::clearUnusable()
{
    return remove(
        [](const ProxyRecord &row) { return isFailed(row.result().status); }, tr("清除不可用"));
}

int RowRemovals::clearInvalid()
{
    return remove(
        [](const ProxyRecord &row) {
            return row.result().status == CheckStatus::Invalid
                || rowProblemOf(row) != RowProblem::None;
        },
        tr("清除无效"));
}

int RowRemovals::removeDuplicates()
{
    QSet<QString> seen;
    return remove(
        [&seen](const ProxyRecord &row) {
            if (rowProblemOf(row) != RowProblem::None)
                return false;
            QString key = duplicateKeyOf(row);
            if (seen.contains(key))
                return true;
            seen.insert(std::move(key));
            return false;
        },
        tr("去除重复"));
}

int RowRemovals::removeNonProxies(RowId after)
{
    return remove(
        [after](const ProxyRecord &row) { return row.id > after && isSkipped(rowProblemOf(row)); },
        tr("去除不是代理的行"));
}

int RowRemovals::mendRows(RowId after)
{
    std::vector<TakenRow> taken = m_table.takeRowsWhere([after](const ProxyRecord &row) {
        return row.id > after && mendedRecord(row).has_value();
    });
    if (taken.empty())
        return 0;
    // The mended rows keep the ids, and so the place in a run, of the rows they replace.
    std::vector<TakenRow> mended;
    std::vector<RowId> ids;
    mended.reserve(taken.size());
    for (const TakenRow &row : taken) {
        mended.push_back({ row.index, *mendedRecord(row.record) });
        ids.push_back(row.record.id);
    }
    m_table.restoreRows(std::move(mended));
    const int count = int(taken.size());
    remember(std::move(taken), std::move(ids));
    Q_EMIT said(tr("已修正 %1 行（Ctrl+Z 撤消）").arg(count));
    return count;
}

int RowRemovals::remove(
    const std::function<bool(const ProxyRecord &)> &take, const QString &command)
{
    std::vector<TakenRow> taken = m_table.takeRowsWhere(take);
    const int count = int(taken.size());
    if (count > 0)
        remember(std::move(taken), {});
    Q_EMIT said(count > 0 ? tr("%1：删除了 %2 行（Ctrl+Z 撤消）").arg(command).arg(count)
                          : tr("%1：没有要删除的行").arg(command));
    return count;
}

void RowRemovals::remember(std::vector<TakenRow> &&taken, std::vector<RowId> &&replacements)
{
    m_taken = std::move(taken);
    m_replacements = std::move(replacements);
    m_undo.setEnabled(true);
}

void RowRemovals::undo()
{
    if (m_taken.empty())
        return;
    if (!m_replacements.empty()) {
        const std::unordered_set<RowId> ids(m_replacements.begin(), m_replacements.end());
        m_table.takeRowsWhere([&ids](const ProxyRecord &row) { return ids.contains(row.id); });
    }
    const int count = int(m_taken.size());
    m_table.restoreRows(std::move(m_taken));
    forget();
    Q_EMIT said(tr("已恢复 %1 行").arg(count));
}

void RowRemovals::forget()
{
    m_taken.clear();
    m_replacements.clear();
    m_undo.setEnabled(false);
}

} // namespace korvel
