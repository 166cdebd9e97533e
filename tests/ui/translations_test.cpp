#include "engine/settings_store.h"
#include "ui/commands.h"
#include "ui/settings_dialog.h"
#include "ui/translations.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

QString buttonText(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

TEST(TranslationsTest, QtsOwnButtonsSpeakTheInterfaceLanguageWhileInstalled)
{
    const QTemporaryDir dir;
    const SettingsStore settings(dir.filePath(u"korvel.ini"_s));
    const QLocale locale = interfaceLocale(settings);
    EXPECT_EQ(locale.language(), QLocale::Chinese);
    const QString english = buttonText(QDialogButtonBox::Cancel);
    EXPECT_TRUE(english.contains(u"Cancel"_s)) << english.toStdString();
    {
        const Translations translations(locale);
        ASSERT_TRUE(translations.qtLoaded());
        EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), u"取消"_s);
        EXPECT_EQ(buttonText(QDialogButtonBox::Open), u"打开"_s);
        EXPECT_TRUE(
            QCoreApplication::translate("QFileDialog", "File &name:").startsWith(u"文件名"_s));
    }
    EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), english);
}

TEST(TranslationsTest, AMissingTranslationLeavesQtsTextsAsTheyAre)
{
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
        EXPECT_EQ(interfaceLocale(settings).language(), language) << stored.toStdString();
    }
}

class InterfaceLanguageTest : public WindowTest {
protected:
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
    const QStringList chinese = menuTitles();
    EXPECT_TRUE(chinese.contains(u"文件(&F)"_s));
    m_settings->setLanguage(u"en"_s);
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

    bool seen = false;
    onNextModal([&seen](QWidget *modal) {
        auto *dialog = qobject_cast<CSettingDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), u"Settings"_s);
        EXPECT_EQ(dialog->saveButton()->text(), u"Save"_s);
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
    const std::pair<int, QString> choices[]
        = { { 2, u"en"_s }, { 1, u"zh_CN"_s }, { 0, QString() } };
    for (const auto &[index, stored] : choices) {
        onNextModal([index](QWidget *modal) {
            auto *dialog = qobject_cast<CSettingDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->languageBox()->setCurrentIndex(index);
            dialog->saveButton()->click();
        });
        trigger(CmdSetting);
        EXPECT_EQ(m_settings->language(), stored);
    }
}

} // namespace
} // namespace korvel::test
