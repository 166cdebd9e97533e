/*
 * Checks how the interface language is chosen and whether it reaches the texts on screen.
 * interfaceLocale makes Chinese or English out of the stored language or, when none is stored, the
 * system's locale; a Translations object built from the result keeps that language in force while
 * it lives. Without one the program's own texts are Chinese and Qt's are English, so the tests
 * look for change in both directions. The window tests store the language, create the Translations
 * and only then recreate the window, so that its widgets are built with the new texts.
 */
#include "settings/settings_store.h"
#include "table/columns.h"
#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/settings_dialog.h"
#include "ui/translations.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// Builds a new box on each call, so the text comes from the translations installed at that moment.
// The button asked for is the one the box was made with, so button() finds it.
QString buttonText(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

TEST(TranslationsTest, QtsOwnButtonsSpeakTheInterfaceLanguageWhileInstalled)
{
    // The settings file in the new folder holds no language, so the system locale passed below
    // decides.
    const QTemporaryDir dir;
    const SettingsStore settings(dir.filePath(u"korvel.ini"_s));
    const QLocale locale = interfaceLocale(settings, QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(locale.language(), QLocale::Chinese);
    // Kept for the comparison at the end. Only the word is looked for, since a button's text may
    // also carry a mnemonic mark.
    const QString english = buttonText(QDialogButtonBox::Cancel);
    EXPECT_TRUE(english.contains(u"Cancel"_s)) << english.toStdString();
    {
        // Lives only to the end of this block; its destruction must bring Qt's own texts back.
        const Translations translations(locale);
        ASSERT_TRUE(translations.qtLoaded());
        EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), u"取消"_s);
        EXPECT_EQ(buttonText(QDialogButtonBox::Open), u"打开"_s);
        // Looked up by context and source text, so no file dialog has to be opened. Only the
        // beginning is compared, which leaves room for a mnemonic and colon after the word.
        EXPECT_TRUE(
            QCoreApplication::translate("QFileDialog", "File &name:").startsWith(u"文件名"_s));
    }
    EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), english);
}

TEST(TranslationsTest, AMissingTranslationLeavesQtsTextsAsTheyAre)
{
    // No Qt texts are found for this language. The object can still be created, and qtLoaded() is
    // what tells the caller.
    const Translations translations(QLocale(QLocale::Esperanto));
    EXPECT_FALSE(translations.qtLoaded());
    EXPECT_TRUE(buttonText(QDialogButtonBox::Cancel).contains(u"Cancel"_s));
}

TEST(TranslationsTest, TheStoredLanguageChoosesTheInterfaceLocale)
{
    const QTemporaryDir dir;
    SettingsStore settings(dir.filePath(u"korvel.ini"_s));
    const std::pair<QString, QLocale::Language> cases[]
        = { { u"en"_s, QLocale::English }, { u"zh_CN"_s, QLocale::Chinese } };
    for (const auto &[stored, language] : cases) {
        settings.setLanguage(stored);
        EXPECT_EQ(settings.language(), stored);
        // No system locale is passed: the stored language must decide, on whatever machine the
        // test runs.
        EXPECT_EQ(interfaceLocale(settings).language(), language) << stored.toStdString();
    }
}

TEST(TranslationsTest, FollowingTheSystemGivesChineseOnlyOnAChineseSystem)
{
    const QTemporaryDir dir;
    // Nothing is stored here, so each case is decided by its system locale alone.
    const SettingsStore settings(dir.filePath(u"korvel.ini"_s));
    const std::pair<QLocale, QLocale::Language> cases[] = {
        { QLocale(u"zh_CN"_s), QLocale::Chinese },
        { QLocale(u"zh_TW"_s), QLocale::Chinese },
        { QLocale(u"de_DE"_s), QLocale::English },
        { QLocale(u"en_GB"_s), QLocale::English },
        // LANG=C.UTF-8 and LANG=POSIX.
        { QLocale::c(), QLocale::English },
        { QLocale(u"POSIX"_s), QLocale::English },
    };
    // Only the language is compared. For zh_TW this shows that Chinese is chosen, not which region
    // the resulting locale has.
    for (const auto &[system, language] : cases)
        EXPECT_EQ(interfaceLocale(settings, system).language(), language)
            << system.name().toStdString();
}

class InterfaceLanguageTest : public WindowTest {
protected:
    // The titles on the menu bar, with their mnemonic marks, as in "&File" or "文件(&F)".
    QStringList menuTitles() const
    {
        QStringList titles;
        for (const QAction *menu : m_frame->menuBar()->actions())
            titles << menu->text();
        return titles;
    }
};

TEST_F(InterfaceLanguageTest, WithEnglishChosenTheWindowAndItsDialogsSpeakEnglish)
{
    // Read before the language changes; the number of menus is compared later, so that none gets
    // lost in English.
    const QStringList chinese = menuTitles();
    EXPECT_TRUE(chinese.contains(u"文件(&F)"_s));
    m_settings->setLanguage(u"en"_s);
    // A named object, not a temporary: the settings dialog is built further down and needs the
    // translations still installed then.
    const Translations translations(interfaceLocale(*m_settings));
    recreateWindow();
    const QStringList english = menuTitles();
    EXPECT_TRUE(english.contains(u"&File"_s)) << english.join(u' ').toStdString();
    EXPECT_TRUE(english.contains(u"&Options"_s));
    EXPECT_TRUE(english.contains(u"&Help"_s));
    EXPECT_EQ(english.size(), chinese.size());
    EXPECT_EQ(action(CmdFileOpen)->text(), u"Open"_s);
    EXPECT_EQ(action(CmdFileSave)->text(), u"Save"_s);
    EXPECT_EQ(action(CmdSetting)->text(), u"Settings"_s);
    EXPECT_EQ(action(CmdAppExit)->statusTip(), u"Quit the application; prompts to save the list"_s);

    // The checks on the dialog run inside the handler. If no dialog opened they would all be
    // skipped, and only this flag would show it.
    bool seen = false;
    // Has to be set up before the command is triggered, because the dialog is handled while that
    // call is still running. The handler ends by rejecting the dialog, which closes it without
    // saving.
    onNextModal([&seen](QWidget *modal) {
        auto *dialog = qobject_cast<SettingsDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), u"Settings"_s);
        EXPECT_EQ(dialog->saveButton()->text(), u"Save"_s);
        // Compares the data behind the choice, which is the value stored in the settings, not the
        // name the user sees.
        EXPECT_EQ(dialog->languageBox()->currentData().toString(), u"en"_s);
        QStringList labels;
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(u"Threads:"_s)) << labels.join(u' ').toStdString();
        EXPECT_TRUE(labels.contains(u"Language:"_s));
        dialog->reject();
    });
    trigger(CmdSetting);
    EXPECT_TRUE(seen);
}

TEST_F(InterfaceLanguageTest, TheSettingsDialogStoresTheChosenLanguage)
{
    // Position in the language box and the value it must store. Position 0 comes last, after two
    // choices that did store a language, which shows that a stored one can be taken back.
    const std::pair<int, QString> choices[]
        = { { 2, u"en"_s }, { 1, u"zh_CN"_s }, { 0, QString() } };
    for (const auto &[index, stored] : choices) {
        onNextModal([index](QWidget *modal) {
            auto *dialog = qobject_cast<SettingsDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->languageBox()->setCurrentIndex(index);
            dialog->saveButton()->click();
        });
        trigger(CmdSetting);
        // Read only after trigger() has returned, when the handler has clicked the save button.
        EXPECT_EQ(m_settings->language(), stored);
    }
}

// Han characters in a text the interface shows: with English chosen, none may be left.
bool hasHan(const QString &text)
{
    // For an empty text the answer is false, so widgets without any text are not reported.
    return std::any_of(
        text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// Every text of the window's own widgets, actions, headers and the row menu, by where it is.
QStringList untranslatedTexts(const QMainWindow &window, const QAbstractItemModel &model)
{
    QStringList found;
    // Notes each find with its kind, as in "button: 保存", so a failure message says where to look.
    const auto note = [&found](const QString &where, const QString &text) {
        if (hasHan(text))
            found << where + u": "_s + text;
    };
    // findChildren goes through the whole tree below the window, so actions that belong to nested
    // widgets are covered as well.
    for (const QAction *action : window.findChildren<QAction *>()) {
        note(u"action"_s, action->text());
        // An action without a tool tip of its own returns one made from its text, so one
        // untranslated action may be listed twice.
        note(u"tip"_s, action->toolTip());
        note(u"prompt"_s, action->statusTip());
    }
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        note(u"title"_s, widget->windowTitle());
        note(u"tool tip"_s, widget->toolTip());
    }
    for (const QLabel *label : window.findChildren<QLabel *>())
        note(u"label"_s, label->text());
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        note(u"button"_s, button->text());
    for (const QLineEdit *edit : window.findChildren<QLineEdit *>())
        note(u"placeholder"_s, edit->placeholderText());
    for (const QComboBox *box : window.findChildren<QComboBox *>()) {
        // Past its first choice, the country list holds the table's data.
        const int choices = box->objectName() == u"filterCountry"_s ? 1 : box->count();
        for (int i = 0; i < choices; ++i)
            note(u"choice"_s, box->itemText(i));
    }
    for (int column = 0; column < model.columnCount(); ++column)
        note(u"header"_s, model.headerData(column, Qt::Horizontal).toString());
    // Only columns whose words come from the interface are read; others may rightly hold Chinese,
    // such as a country's name.
    for (int row = 0; row < model.rowCount(); ++row) {
        for (const int column : { int(ColDelay), int(ColStatus), int(ColAnonymity) })
            note(u"cell"_s, model.index(row, column).data().toString());
    }
    return found;
}

TEST_F(InterfaceLanguageTest, WithEnglishChosenNoTextOfTheWindowStaysChinese)
{
    m_settings->setLanguage(u"en"_s);
    const Translations translations(interfaceLocale(*m_settings));
    recreateWindow();
    ResultBatch results;
    // One row for each of several statuses, because untranslatedTexts can only check words that
    // some cell shows.
    for (const CheckStatus status : { CheckStatus::Works, CheckStatus::Timeout,
             CheckStatus::Refused, CheckStatus::HttpError, CheckStatus::NotProxy }) {
        const int row = table().appendProxy(u"127.0.0.1"_s, u"8080"_s);
        CheckResult result;
        result.status = status;
        // Only the HTTP error row gets a status code, and below only the working one an anonymity
        // level, so the cells show both set and unset values.
        result.httpStatus = status == CheckStatus::HttpError ? 403 : 0;
        result.anonymity = status == CheckStatus::Works ? Anonymity::Elite : Anonymity::Unknown;
        results.push_back({ table().rowId(row), result });
    }
    table().setResults(results);
    // The window shows the English word; what files get keeps the Chinese text.
    EXPECT_EQ(table().index(1, ColDelay).data().toString(), u"Timed out"_s);
    // Row 1 is the second status in the list above, the time-out; its delay column holds that word
    // in place of a number.
    EXPECT_EQ(table().cell(1, ColDelay), u"响应超时"_s);
    const QStringList found = untranslatedTexts(*m_frame, table());
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();

    QStringList about;
    // The handler only collects the texts and closes the dialog; they are checked once trigger()
    // has returned.
    onNextModal([&about](QWidget *modal) {
        about << modal->windowTitle();
        for (const QLabel *label : modal->findChildren<QLabel *>())
            about << label->text();
        for (const QAbstractButton *button : modal->findChildren<QAbstractButton *>())
            about << button->text();
        modal->close();
    });
    trigger(CmdAppAbout);
    // Without this, a dialog that never opened would pass, since any_of finds nothing in an empty
    // list.
    ASSERT_FALSE(about.isEmpty());
    EXPECT_FALSE(std::any_of(about.begin(), about.end(), hasHan)) << about.join(u' ').toStdString();
}

} // namespace
} // namespace korvel::test
