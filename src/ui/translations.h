#pragma once

#include <QLocale>
#include <QTranslator>

namespace korvel {

class SettingsStore;

// The language the interface speaks: Chinese.
QLocale interfaceLocale(const SettingsStore &settings);

// Qt's own texts (the standard dialogs' buttons, the file dialog, the context menus of fields)
// in the interface's language, installed in the application while this lives.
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
    bool m_qtLoaded = false;
};

} // namespace korvel
