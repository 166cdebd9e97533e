/*
 * Remembers a row id between the model's two layout signals and scrolls back to that row
 * afterwards.
 */
#include "ui/scroll_anchor.h"

#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"

#include <QScrollBar>
#include <QTableView>

namespace korvel {

ScrollAnchor::ScrollAnchor(QTableView &list, ProxySortModel &rows)
    : QObject(&list), m_list(list), m_rows(rows)
{
    connect(&rows, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        // At the very top the list stays at the top: new rows sorted first are seen.
        const QModelIndex top = m_list.indexAt(QPoint(0, 0));
        const bool atTop = m_list.verticalScrollBar()->value() == 0;
        // Zero means there is nothing to restore: the list is empty or at its top.
        m_topId = top.isValid() && !atTop ? m_rows.rowIds({ top }).front() : 0;
    });
    connect(&rows, &QAbstractItemModel::layoutChanged, this, [this] {
        if (m_topId == 0)
            return;
        const ProxyTable &table = m_rows.table();
        // The row is looked up anew by id; if the filter now hides it, the index is invalid and no
        // scroll follows.
        const QModelIndex top = m_rows.mapFromSource(table.index(table.indexOf(m_topId), 0));
        m_topId = 0;
        if (top.isValid())
            m_list.scrollTo(top, QAbstractItemView::PositionAtTop);
    });
}

} // namespace korvel
