#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace korvel {

QLocale interfaceLocale(const SettingsStore &)
{
    return QLocale(QLocale::Chinese, QLocale::China);
}

Translations::Translations(const QLocale &locale)
{
    m_qtLoaded = m_qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_qtLoaded)
        QCoreApplication::installTranslator(&m_qt);
}

Translations::~Translations()
{
    QCoreApplication::removeTranslator(&m_qt);
}

} // namespace korvel
