#include "ui/status_panes.h"

#include "engine/check_run.h"
#include "lists/row_counts.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/lock_keys.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace korvel {

namespace {

// A lamp can lag about a quarter of a second behind its key.
constexpr int kLockPollMs = 250;
constexpr int kProgressWidth = 120;

QLabel *addCountPane(QStatusBar *bar, const QString &name)
{
    auto *label = new QLabel(bar);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    bar->addWidget(label);
    return label;
}

// The text is also kept as a property of the label, because the label itself is emptied while the
// key is off; showIndicator reads it back from there.
QLabel *addIndicator(QStatusBar *bar, const QString &text, const QString &name)
{
    auto *label = new QLabel(bar);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // Wide enough for its text, so that the pane keeps its size while the key is off.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 8);
    label->setProperty("indicatorText", text);
    bar->addPermanentWidget(label);
    return label;
}

void showIndicator(QLabel *label, bool on)
{
    label->setText(on ? label->property("indicatorText").toString() : QString());
}

} // namespace

// The bar is the parent of the labels and of this object, so Qt deletes them with it. Panes appear
// in the order they are added, which makes the order of the calls below the layout.
StatusPanes::StatusPanes(QStatusBar *bar) : QObject(bar)
{
    m_message = new QLabel(bar);
    m_message->setObjectName(QStringLiteral("pane0"));
    m_message->setTextFormat(Qt::PlainText);
    // The stretch of 1 gives pane 0 the spare width; the other panes are added without one.
    bar->addWidget(m_message, 1);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setMaximumWidth(kProgressWidth);
    m_progress->setTextVisible(false);
    m_progress->hide();
    bar->addWidget(m_progress);
    m_notice = new QLabel(bar);
    m_notice->setObjectName(QStringLiteral("noticePane"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->hide();
    bar->addWidget(m_notice);
    m_total = addCountPane(bar, QStringLiteral("totalPane"));
    m_works = addCountPane(bar, QStringLiteral("worksPane"));
    m_failed = addCountPane(bar, QStringLiteral("failedPane"));
    m_untested = addCountPane(bar, QStringLiteral("untestedPane"));
    m_shown = addCountPane(bar, QStringLiteral("shownPane"));
    // Zero shown of zero rows is not fewer, so the shown pane starts hidden.
    showCounts({}, 0);
    m_countTimer = new QTimer(this);
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(0);
    connect(m_countTimer, &QTimer::timeout, this, &StatusPanes::refreshCounts);
    m_caps = addIndicator(bar, QStringLiteral("CAP"), QStringLiteral("capPane"));
    m_num = addIndicator(bar, QStringLiteral("NUM"), QStringLiteral("numPane"));
    m_scroll = addIndicator(bar, QStringLiteral("SCRL"), QStringLiteral("scrlPane"));
    showIdle();

    // The lamps change also while another window has the keyboard, so they are polled.
    if (readLockKeys()) {
        // Where the keys cannot be read there is no timer, and the three indicators stay blank.
        m_lockTimer = new QTimer(this);
        connect(m_lockTimer, &QTimer::timeout, this, &StatusPanes::refreshLockKeys);
        m_lockTimer->start(kLockPollMs);
        refreshLockKeys();
    }
}

QString StatusPanes::message() const
{
    return m_message->text();
}

void StatusPanes::setMessage(const QString &text)
{
    m_message->setText(text);
    // Paints before returning; setText alone would wait for the event loop, which a busy caller
    // may not reach for a while.
    m_message->repaint();
}

QString StatusPanes::notice() const
{
    return m_notice->text();
}

void StatusPanes::setNotice(const QString &text)
{
    m_notice->setText(text);
    m_notice->setToolTip(text);
    m_notice->setVisible(!text.isEmpty());
}

// Keeps a pointer to the view, which has to stay alive as long as counts can be refreshed.
void StatusPanes::watchRows(const ProxySortModel &view)
{
    m_view = &view;
    // The table's own changes carry every new result; the view's tell when a filter hides rows.
    for (const QAbstractItemModel *model : { static_cast<const QAbstractItemModel *>(&view.table()),
             static_cast<const QAbstractItemModel *>(&view) }) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &StatusPanes::countsLater);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &StatusPanes::countsLater);
        connect(model, &QAbstractItemModel::modelReset, this, &StatusPanes::countsLater);
        connect(model, &QAbstractItemModel::layoutChanged, this, &StatusPanes::countsLater);
    }
    connect(&view.table(), &QAbstractItemModel::dataChanged, this, &StatusPanes::countsLater);
    // Counts right away, since rows already in the table send no signal.
    refreshCounts();
}

void StatusPanes::watchRun(const CheckRun &run)
{
    connect(&run, &CheckRun::testingChanged, this, [this](bool testing) {
        // Empties the bar of the previous run's value. The range ends at 1 because Qt shows a busy
        // indicator for a range of 0 to 0.
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
        m_progress->setVisible(testing);
    });
    connect(
        &run, &CheckRun::resultsReady, this, [this](const ResultBatch &, const RunCounts &counts) {
            // With 50 of 200 entries finished the bar stands at a quarter; with no entries the
            // maximum becomes 1, again to avoid the busy indicator.
            m_progress->setRange(0, std::max(counts.entries, 1));
            m_progress->setValue(counts.finished);
        });
}

void StatusPanes::showCounts(const RowCounts &counts, int shown)
{
    m_total->setText(tr("总数 %1").arg(counts.total));
    m_works->setText(tr("可用 %1").arg(counts.works));
    m_failed->setText(tr("失败 %1").arg(counts.failed));
    m_untested->setText(tr("未测 %1").arg(counts.untested));
    m_shown->setText(tr("已显示 %1").arg(shown));
    // With 120 rows and 30 shown the pane appears; with all 120 shown it would only repeat the
    // total.
    m_shown->setVisible(shown < counts.total);
}

void StatusPanes::countsLater()
{
    // A pending count already covers this change, and starting the timer again would push it back.
    if (!m_countTimer->isActive())
        m_countTimer->start();
}

void StatusPanes::refreshCounts()
{
    // A direct call, as from watchRows, makes a count still pending superfluous.
    m_countTimer->stop();
    if (m_view)
        showCounts(countRows(m_view->table()), m_view->rowCount());
}

void StatusPanes::showIdle()
{
    m_message->setText(tr("就绪"));
}

void StatusPanes::showPrompt(const QString &prompt)
{
    // A prompt that came after the menu closed would stay, as no closing menu would be left to
    // clear it.
    if (QApplication::activePopupWidget())
        m_message->setText(prompt);
}

void StatusPanes::watchMenu(QMenu *menu)
{
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Queued: the closing menu still clears its item's prompt on its way out.
        QTimer::singleShot(0, this, &StatusPanes::idleAfterMenu);
    });
}

void StatusPanes::idleAfterMenu()
{
    // Moving along a menu bar closes one menu and opens the next; by now that one is the active
    // popup and its prompt must stay.
    if (!QApplication::activePopupWidget())
        showIdle();
}

void StatusPanes::refreshLockKeys()
{
    // When a poll fails, the indicators keep their last state.
    const std::optional<LockKeys> keys = readLockKeys();
    if (!keys)
        return;
    showIndicator(m_caps, keys->caps);
    showIndicator(m_num, keys->num);
    showIndicator(m_scroll, keys->scroll);
}

} // namespace korvel
