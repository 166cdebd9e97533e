#include "ui/status_panes.h"

#include "ui/lock_keys.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

namespace korvel {

namespace {

constexpr int kLockPollMs = 250;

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

StatusPanes::StatusPanes(QStatusBar *bar) : QObject(bar)
{
    m_message = new QLabel(bar);
    m_message->setObjectName(QStringLiteral("pane0"));
    m_message->setTextFormat(Qt::PlainText);
    bar->addWidget(m_message, 1);
    m_notice = new QLabel(bar);
    m_notice->setObjectName(QStringLiteral("noticePane"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->hide();
    bar->addWidget(m_notice);
    m_caps = addIndicator(bar, QStringLiteral("CAP"), QStringLiteral("capPane"));
    m_num = addIndicator(bar, QStringLiteral("NUM"), QStringLiteral("numPane"));
    m_scroll = addIndicator(bar, QStringLiteral("SCRL"), QStringLiteral("scrlPane"));
    showIdle();

    // The lamps change also while another window has the keyboard, so they are polled.
    if (readLockKeys()) {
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

void StatusPanes::showIdle()
{
    m_message->setText(tr("就绪"));
}

void StatusPanes::showPrompt(const QString &prompt)
{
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
    if (!QApplication::activePopupWidget())
        showIdle();
}

void StatusPanes::refreshLockKeys()
{
    const std::optional<LockKeys> keys = readLockKeys();
    if (!keys)
        return;
    showIndicator(m_caps, keys->caps);
    showIndicator(m_num, keys->num);
    showIndicator(m_scroll, keys->scroll);
}

} // namespace korvel
