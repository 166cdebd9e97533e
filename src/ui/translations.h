#pragma once

#include <QLocale>
#include <QTranslator>

namespace korvel {

class SettingsStore;

// The language the interface speaks: the stored choice; without one, Chinese on a Chinese
// system and English on any other, a C or POSIX locale included.
QLocale interfaceLocale(const SettingsStore &settings, const QLocale &system = QLocale::system());

// The interface's texts and Qt's own (the standard dialogs' buttons, the file dialog, the
// context menus of fields) in the locale's language, installed in the application while this
// lives. The interface is written in Chinese; other languages get the English translation.
class Translations {
public:
    explicit Translations(const QLocale &locale);
    ~Translations();
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // False when Qt's translation for the locale is not installed; its texts then stay English.
    bool qtLoaded() const { return m_qtLoaded; }

private:
    QTranslator m_qt;
    QTranslator m_own;
    bool m_qtLoaded = false;
    bool m_ownLoaded = false;
};

} // namespace korvel
