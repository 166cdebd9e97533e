#include "ui/translations.h"

#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace korvel {

namespace {

const QLocale kChinese(QLocale::Chinese, QLocale::China);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

} // namespace

QLocale interfaceLocale(const SettingsStore &settings, const QLocale &system)
{
    return settings.speaksEnglish(system.language()) ? kEnglish : kChinese;
}

Translations::Translations(const QLocale &locale)
{
    m_qtLoaded = m_qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_qtLoaded)
        QCoreApplication::installTranslator(&m_qt);
    if (locale.language() == QLocale::Chinese)
        return;
    m_ownLoaded = m_own.load(QStringLiteral(":/korvel/translations/korvel_en.qm"));
    if (m_ownLoaded)
        QCoreApplication::installTranslator(&m_own);
}

Translations::~Translations()
{
    if (m_ownLoaded)
        QCoreApplication::removeTranslator(&m_own);
    if (m_qtLoaded)
        QCoreApplication::removeTranslator(&m_qt);
}

} // namespace korvel
