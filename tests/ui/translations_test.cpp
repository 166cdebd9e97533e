#include "engine/settings_store.h"
#include "ui/translations.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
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

} // namespace
} // namespace korvel::test
