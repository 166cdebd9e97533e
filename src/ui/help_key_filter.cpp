#include "ui/help_key_filter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>
#include <QWidget>

namespace korvel {

HelpKeyFilter::HelpKeyFilter(QWidget *window, std::function<QString()> helpUrl)
    : QObject(window), m_window(window), m_helpUrl(std::move(helpUrl))
{
    qApp->installEventFilter(this);
}

bool HelpKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_F1 || key->modifiers().testFlag(Qt::AltModifier))
        return false;
    if (!isInWindow(watched))
        return false;
    openHelp();
    // Consumed here, so the press is not handed on to the parents and opens the page once.
    return true;
}

bool HelpKeyFilter::isInWindow(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && widget->window() == m_window;
}

void HelpKeyFilter::openHelp() const
{
    // The address comes from the settings file; only a web page is handed to the desktop, never
    // a local program or file that an edited setting could name.
    const QUrl url(m_helpUrl(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    QDesktopServices::openUrl(url);
}

} // namespace korvel
