#include "ui/row_problems.h"

#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <array>

namespace korvel {

namespace {

QString problemTr(const char *text)
{
    return QCoreApplication::translate("RowProblems", text);
}

struct ProblemTexts {
    RowProblem problem;
    const char *name;
    const char *reason;
};

const std::array<ProblemTexts, kRowProblemCount - 1> kProblems { {
    { RowProblem::Blank, QT_TRANSLATE_NOOP("RowProblems", "空行"),
        QT_TRANSLATE_NOOP("RowProblems", "空行：没有地址和端口") },
    { RowProblem::Comment, QT_TRANSLATE_NOOP("RowProblems", "注释"),
        QT_TRANSLATE_NOOP("RowProblems", "注释行，不是代理") },
    { RowProblem::NoPort, QT_TRANSLATE_NOOP("RowProblems", "缺少端口"),
        QT_TRANSLATE_NOOP("RowProblems", "只有地址，没有端口") },
    { RowProblem::BadAddress, QT_TRANSLATE_NOOP("RowProblems", "地址无效"),
        QT_TRANSLATE_NOOP("RowProblems", "地址不是 IP 地址或主机名") },
    { RowProblem::BadPort, QT_TRANSLATE_NOOP("RowProblems", "端口无效"),
        QT_TRANSLATE_NOOP("RowProblems", "端口不是 1 到 65535 之间的数字") },
    { RowProblem::Padded, QT_TRANSLATE_NOOP("RowProblems", "多余空格"),
        QT_TRANSLATE_NOOP("RowProblems", "地址或端口两边有空格") },
    { RowProblem::SpaceSeparated, QT_TRANSLATE_NOOP("RowProblems", "以空格分隔"),
        QT_TRANSLATE_NOOP("RowProblems", "地址和端口之间是空格，不是冒号") },
    { RowProblem::TrailingNote, QT_TRANSLATE_NOOP("RowProblems", "带注释"),
        QT_TRANSLATE_NOOP("RowProblems", "端口后面有注释") },
} };

const ProblemTexts *textsOf(RowProblem problem)
{
    for (const ProblemTexts &texts : kProblems) {
        if (texts.problem == problem)
            return &texts;
    }
    return nullptr;
}

// "空行 2，注释 1" for the problems of the rows that pass the test.
QString countsText(const RowProblemCounts &counts, bool (*which)(RowProblem))
{
    QStringList parts;
    for (const ProblemTexts &texts : kProblems) {
        if (which(texts.problem) && counts.of(texts.problem) > 0)
            parts << problemTr("%1 %2").arg(problemTr(texts.name)).arg(counts.of(texts.problem));
    }
    return parts.join(problemTr("，"));
}

int countOf(const RowProblemCounts &counts, bool (*which)(RowProblem))
{
    int count = 0;
    for (const ProblemTexts &texts : kProblems) {
        if (which(texts.problem))
            count += counts.of(texts.problem);
    }
    return count;
}

// The problems of the rows with ids above after, alone: the notice has no use for the duplicate
// keys countRowProblems builds.
RowProblemCounts problemsOf(const ProxyTable &table, RowId after)
{
    RowProblemCounts counts;
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &record = *table.record(row);
        if (record.id <= after)
            continue;
        ++counts.rows;
        ++counts.byProblem[size_t(rowProblemOf(record))];
    }
    return counts;
}

RowId largestId(const ProxyTable &table)
{
    RowId largest = 0;
    for (int row = 0; row < table.count(); ++row)
        largest = std::max(largest, table.rowId(row));
    return largest;
}

// Shows the reason of an invalid row when the status cell asks for its tool tip.
class InvalidReasonTips : public QObject {
public:
    InvalidReasonTips(QTableView &list, const ProxySortModel &view)
        : QObject(&list), m_list(list), m_view(view)
    {
        list.viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QObject::eventFilter(watched, event);
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_list.indexAt(help->pos());
        if (!index.isValid() || index.column() != ColStatus)
            return QObject::eventFilter(watched, event);
        const ProxyRecord *record = m_view.table().record(m_view.mapToSource(index).row());
        if (!record || record->result().status != CheckStatus::Invalid)
            return QObject::eventFilter(watched, event);
        const QString reason = rowProblemReason(rowProblemOf(*record));
        if (reason.isEmpty())
            return QObject::eventFilter(watched, event);
        QToolTip::showText(help->globalPos(), reason, m_list.viewport());
        return true;
    }

private:
    QTableView &m_list;
    const ProxySortModel &m_view;
};

} // namespace

QString rowProblemReason(RowProblem problem)
{
    const ProblemTexts *texts = textsOf(problem);
    return texts ? problemTr(texts->reason) : QString();
}

RowProblemNotice::RowProblemNotice(ProxyTable &table, QWidget *parent)
    : QFrame(parent), m_table(table)
{
    setObjectName(QStringLiteral("rowProblemNotice"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("rowProblemText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setForegroundRole(QPalette::ToolTipText);
    m_remove = new QPushButton(this);
    m_remove->setObjectName(QStringLiteral("removeProblemRows"));
    m_mend = new QPushButton(this);
    m_mend->setObjectName(QStringLiteral("mendProblemRows"));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeRowProblems"));
    close->setAutoRaise(true);
    close->setText(QStringLiteral("×"));
    close->setToolTip(problemTr("关闭"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 3, 3);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_remove);
    layout->addWidget(m_mend);
    layout->addWidget(close);
    connect(m_remove, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(m_readAfter); });
    connect(m_mend, &QPushButton::clicked, this, [this] { Q_EMIT mendRequested(m_readAfter); });
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
    connect(&table, &QAbstractItemModel::rowsInserted, this, &RowProblemNotice::tableChanged);
    connect(&table, &QAbstractItemModel::rowsRemoved, this, &RowProblemNotice::tableChanged);
    connect(&table, &QAbstractItemModel::modelReset, this, &RowProblemNotice::tableChanged);
    hide();
}

QString RowProblemNotice::text() const
{
    return isHidden() ? QString() : m_text->text();
}

void RowProblemNotice::tableChanged()
{
    // Rows that came in are counted; fewer rows only bring a shown notice up to date.
    const bool grew = m_table.count() > m_lastCount;
    m_lastCount = m_table.count();
    if ((!grew && isHidden()) || m_pending)
        return;
    // Once the read is over: a file comes in as many inserts.
    m_pending = true;
    QTimer::singleShot(0, this, &RowProblemNotice::recount);
}

void RowProblemNotice::recount()
{
    m_pending = false;
    // Rows that are new to the table came with a read; rows put back (an undo) keep the read
    // they came with.
    const RowId largest = largestId(m_table);
    if (largest > m_seenUpTo) {
        m_readAfter = m_seenUpTo;
        m_seenUpTo = largest;
    }
    const RowProblemCounts counts = problemsOf(m_table, m_readAfter);
    const int skipped = countOf(counts, isSkipped);
    const int mendable = countOf(counts, isMendable);
    if (skipped == 0 && mendable == 0) {
        hide();
        return;
    }
    QStringList sentences;
    if (skipped > 0)
        sentences
            << problemTr("有 %1 行不是代理：%2。").arg(skipped).arg(countsText(counts, isSkipped));
    if (mendable > 0)
        sentences << problemTr("有 %1 行写法不规范，修正后可以测试：%2。")
                         .arg(mendable)
                         .arg(countsText(counts, isMendable));
    m_text->setText(sentences.join(QString()));
    m_remove->setText(problemTr("去除这 %1 行").arg(skipped));
    m_remove->setVisible(skipped > 0);
    m_mend->setText(problemTr("修正 %1 行").arg(mendable));
    m_mend->setVisible(mendable > 0);
    show();
}

void addInvalidReasonTips(QTableView &list, const ProxySortModel &view)
{
    new InvalidReasonTips(list, view);
}

} // namespace korvel
