#include "ui/settings_dialog.h"

#include "engine/settings_store.h"
#include "ui/number_field.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(iniPath());
    }
    QString iniPath() const { return m_dir.filePath(u"korvel.ini"_s); }
    std::optional<int> stored(const QString &key) const
    {
        const QSettings settings(iniPath(), QSettings::IniFormat);
        if (!settings.contains(key))
            return std::nullopt;
        return settings.value(key).toInt();
    }
    QString storedText(const QString &key) const
    {
        const QSettings settings(iniPath(), QSettings::IniFormat);
        return settings.value(key).toString();
    }
    std::unique_ptr<CSettingDialog> openDialog()
    {
        auto dialog = std::make_unique<CSettingDialog>(*m_store, m_messages);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    static void type(NumberField *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        EXPECT_EQ(field->numberText(), text);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    RecordingMessageBoxes m_messages;
};

TEST_F(SettingsDialogTest, LayoutTextsAndInitialFocus)
{
    auto dialog = openDialog();
    EXPECT_EQ(dialog->windowTitle(), u"设置"_s);
    QStringList labels;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        labels.append(label->text());
    EXPECT_EQ(labels, (QStringList { u"线程数量:"_s, u"响应超时:"_s, u"秒"_s, u"评判网址:"_s }));
    EXPECT_EQ(dialog->saveButton()->text(), u"保存"_s);
    EXPECT_EQ(dialog->cancelButton()->text(), u"取消"_s);
    EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
    // First start: the defaults, nothing written by looking.
    EXPECT_EQ(dialog->threadNumberField()->numberText(), u"10"_s);
    EXPECT_EQ(dialog->timeOutField()->numberText(), u"3"_s);
    EXPECT_EQ(dialog->protocolGroup()->title(), u"检测协议"_s);
    const QStringList boxTexts = { u"HTTP"_s, u"HTTPS"_s, u"SOCKS4"_s, u"SOCKS5"_s };
    for (const Protocol protocol : kAllProtocols) {
        QCheckBox *box = dialog->protocolBox(protocol);
        EXPECT_EQ(box->text(), boxTexts[int(protocol)]);
        EXPECT_TRUE(box->isChecked()) << "every protocol is tried by default";
    }
    EXPECT_FALSE(QFileInfo::exists(iniPath()));

    EXPECT_TRUE(dialog->judgeField()->text().isEmpty()) << "no judge by default";

    // Tab order: "取消", thread count, time-out, the protocols, the judge, "保存".
    QWidget *order[] = { dialog->cancelButton(), dialog->threadNumberField(),
        dialog->timeOutField(), dialog->protocolBox(Protocol::Http),
        dialog->protocolBox(Protocol::Https), dialog->protocolBox(Protocol::Socks4),
        dialog->protocolBox(Protocol::Socks5), dialog->judgeField(), dialog->saveButton() };
    for (QWidget *widget : order) {
        EXPECT_TRUE(QApplication::focusWidget() == widget
            || QApplication::focusWidget()->parentWidget() == widget)
            << widget->metaObject()->className();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    // "保存" is the default button whenever the focus is not on another button.
    dialog->timeOutField()->setFocus();
    EXPECT_TRUE(dialog->saveButton()->isDefault());

    // Laid out left to right on one line, the buttons at the bottom right.
    EXPECT_LT(
        dialog->threadNumberField()->geometry().right(), dialog->timeOutField()->geometry().left());
    EXPECT_LT(dialog->saveButton()->geometry().right(), dialog->cancelButton()->geometry().left());
    EXPECT_GT(dialog->saveButton()->geometry().top(), dialog->height() * 3 / 4);
    // The protocols between the fields and the buttons, their boxes side by side inside.
    const QRect group = dialog->protocolGroup()->geometry();
    EXPECT_GT(group.top(), dialog->threadNumberField()->geometry().bottom());
    EXPECT_GT(group.top(), dialog->timeOutField()->geometry().bottom());
    EXPECT_LT(group.bottom(), dialog->saveButton()->geometry().top());
    EXPECT_LE(group.right(), dialog->width());
    for (const Protocol protocol : kAllProtocols) {
        const QCheckBox *box = dialog->protocolBox(protocol);
        EXPECT_TRUE(QRect(QPoint(), group.size()).contains(box->geometry()))
            << box->text().toStdString();
        EXPECT_GE(box->width(), box->sizeHint().width()) << "the text is not cut";
        if (protocol != Protocol::Http) {
            EXPECT_LT(dialog->protocolBox(Protocol(int(protocol) - 1))->geometry().right(),
                box->geometry().left());
        }
    }
}

struct SaveCase {
    const char *threads;
    const char *timeOut;
    // Empty when the save succeeds; otherwise the field refused and the message it gets.
    const char *refusedField;
    const char *message;
};

void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << '"' << c.threads << "\" and \"" << c.timeOut << '"';
}

class SettingsSaveTest : public SettingsDialogTest,
                         public ::testing::WithParamInterface<SaveCase> { };

TEST_P(SettingsSaveTest, SavesValidValuesAndRefusesTheFirstBadField)
{
    const SaveCase &c = GetParam();
    auto dialog = openDialog();
    type(dialog->threadNumberField(), QString::fromUtf8(c.threads));
    type(dialog->timeOutField(), QString::fromUtf8(c.timeOut));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);

    if (!*c.refusedField) {
        EXPECT_TRUE(m_messages.warnings.isEmpty());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(stored(u"SETTING/ThreadNumber"_s), QString::fromUtf8(c.threads).toInt());
        EXPECT_EQ(stored(u"SETTING/TimeOut"_s), QString::fromUtf8(c.timeOut).toInt());
        return;
    }
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_EQ(m_messages.warnings[0], QString::fromUtf8(c.message));
    EXPECT_TRUE(dialog->isVisible());
    NumberField *refused = dialog->findChild<NumberField *>(QString::fromUtf8(c.refusedField));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->hasFocus());
    auto *edit = refused->findChild<QLineEdit *>();
    EXPECT_EQ(edit->selectedText(), edit->text());
    EXPECT_FALSE(stored(u"SETTING/ThreadNumber"_s));
    EXPECT_FALSE(stored(u"SETTING/TimeOut"_s));
}

INSTANTIATE_TEST_SUITE_P(DialogInputs, SettingsSaveTest,
    ::testing::Values(SaveCase { "1", "60", "", "" }, SaveCase { "1000", "1", "", "" },
        SaveCase { "10", "3", "", "" }, SaveCase { " 7", "5 ", "", "" },
        SaveCase { "0", "3", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "1001", "3", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "abc", "3", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "-5", "3", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "4294967306", "3", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "0", "61", "threadNumber", "请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "10", "61", "timeOut", "请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "0", "timeOut", "请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "1.5", "timeOut", "请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "", "timeOut", "请输入一个介于 1 和 60 之间的整数。" }));

struct ProtocolCase {
    ProtocolSet checked;
    // Empty when the dialog refuses the choice.
    const char *stored;
};

class SettingsProtocolTest : public SettingsDialogTest,
                             public ::testing::WithParamInterface<ProtocolCase> { };

TEST_P(SettingsProtocolTest, SavesTheCheckedProtocolsAndRefusesNone)
{
    const ProtocolCase &c = GetParam();
    auto dialog = openDialog();
    for (const Protocol protocol : kAllProtocols) {
        QCheckBox *box = dialog->protocolBox(protocol);
        // A click toggles, as the user would.
        if (box->isChecked() != c.checked.contains(protocol))
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        ASSERT_EQ(box->isChecked(), c.checked.contains(protocol)) << box->text().toStdString();
    }
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);

    if (*c.stored) {
        EXPECT_TRUE(m_messages.warnings.isEmpty());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(storedText(u"SETTING/Protocols"_s), QString::fromUtf8(c.stored));
        EXPECT_EQ(m_store->protocols(), c.checked);
        return;
    }
    EXPECT_EQ(m_messages.warnings, QStringList { u"请至少选择一种检测协议。"_s });
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->protocolBox(Protocol::Http)->hasFocus());
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "nothing is written, not even the numbers";
}

INSTANTIATE_TEST_SUITE_P(Choices, SettingsProtocolTest,
    ::testing::Values(ProtocolCase { ProtocolSet::all(), "http,https,socks4,socks5" },
        ProtocolCase { { Protocol::Http }, "http" },
        ProtocolCase { { Protocol::Https, Protocol::Socks5 }, "https,socks5" },
        ProtocolCase { { Protocol::Socks4 }, "socks4" }, ProtocolCase { {}, "" }));

TEST_F(SettingsDialogTest, StoredProtocolsAreCheckedAndABadNumberIsReportedFirst)
{
    m_store->setProtocols({ Protocol::Socks5, Protocol::Http });
    auto dialog = openDialog();
    for (const Protocol protocol : kAllProtocols)
        EXPECT_EQ(dialog->protocolBox(protocol)->isChecked(),
            protocol == Protocol::Http || protocol == Protocol::Socks5);

    // With no protocol and a bad thread count, only the field is reported.
    dialog->protocolBox(Protocol::Http)->setChecked(false);
    dialog->protocolBox(Protocol::Socks5)->setChecked(false);
    type(dialog->threadNumberField(), u"0"_s);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_EQ(m_messages.warnings, QStringList { u"请输入一个介于 1 和 1000 之间的整数。"_s });
    EXPECT_TRUE(dialog->threadNumberField()->hasFocus());
    EXPECT_EQ(storedText(u"SETTING/Protocols"_s), u"http,socks5"_s);
}

TEST_F(SettingsDialogTest, TheJudgeFieldStoresAnHttpUrlAndRefusesAnythingElse)
{
    m_store->setJudgeUrl(u"http://127.0.0.1:8000/"_s);
    const std::pair<QString, bool> cases[] = { { u"https://judge.example/azenv.php"_s, true },
        { QString(), true }, { u"ftp://judge.example/"_s, false },
        { u"http://user:pw@judge.example/"_s, false }, { u"judge.example:80"_s, false } };
    for (const auto &[typed, accepted] : cases) {
        SCOPED_TRACE(typed.toStdString());
        const QString before = m_store->judgeUrl();
        m_messages.warnings.clear();
        auto dialog = openDialog();
        EXPECT_EQ(dialog->judgeField()->text(), before);
        dialog->judgeField()->setFocus();
        dialog->judgeField()->selectAll();
        QTest::keyClick(dialog->judgeField(), Qt::Key_Delete);
        QTest::keyClicks(dialog->judgeField(), typed);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        EXPECT_EQ(m_store->judgeUrl(), accepted ? typed : before);
        EXPECT_EQ(dialog->isVisible(), !accepted);
        EXPECT_EQ(m_messages.warnings.size(), accepted ? 0 : 1);
        if (!accepted) {
            EXPECT_TRUE(dialog->judgeField()->hasFocus());
        }
    }
}

TEST_F(SettingsDialogTest, SavingUnchangedDefaultsWritesThemWithEnter)
{
    auto dialog = openDialog();
    dialog->threadNumberField()->setFocus();
    QTest::keyClick(dialog->threadNumberField(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored(u"SETTING/ThreadNumber"_s), 10);
    EXPECT_EQ(stored(u"SETTING/TimeOut"_s), 3);
    EXPECT_EQ(storedText(u"SETTING/Protocols"_s), u"http,https,socks4,socks5"_s);
}

TEST_F(SettingsDialogTest, CancelAndEscapeWriteNothing)
{
    m_store->setThreadNumber(20);
    for (const bool escape : { false, true }) {
        auto dialog = openDialog();
        type(dialog->threadNumberField(), u"500"_s);
        type(dialog->timeOutField(), u"9"_s);
        dialog->protocolBox(Protocol::Https)->setChecked(false);
        if (escape)
            QTest::keyClick(dialog->timeOutField(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(stored(u"SETTING/ThreadNumber"_s), 20);
        EXPECT_FALSE(stored(u"SETTING/TimeOut"_s));
        EXPECT_EQ(m_store->protocols(), ProtocolSet::all());
    }
}

TEST_F(SettingsDialogTest, OutOfRangeStoredValuesAreShownAsStored)
{
    m_store->settings().setValue(u"SETTING/ThreadNumber"_s, 5000);
    m_store->settings().setValue(u"SETTING/TimeOut"_s, 0);
    auto dialog = openDialog();
    EXPECT_EQ(dialog->threadNumberField()->numberText(), u"5000"_s);
    EXPECT_EQ(dialog->timeOutField()->numberText(), u"0"_s);
}

TEST_F(SettingsDialogTest, UpArrowRaisesAndDownArrowLowersWithinTheRange)
{
    auto dialog = openDialog();
    NumberField *threads = dialog->threadNumberField();
    NumberField *timeOut = dialog->timeOutField();
    threads->setFocus();
    QTest::keyClick(threads, Qt::Key_Up);
    EXPECT_EQ(threads->numberText(), u"11"_s);
    QTest::keyClick(threads, Qt::Key_Down);
    QTest::keyClick(threads, Qt::Key_Down);
    EXPECT_EQ(threads->numberText(), u"9"_s);

    // Wraps at either end of the field's range.
    threads->setNumberText(u"1000"_s);
    threads->stepUp();
    EXPECT_EQ(threads->numberText(), u"1"_s);
    threads->stepDown();
    EXPECT_EQ(threads->numberText(), u"1000"_s);

    // The arrows of the time-out step within 1..60; a value from outside steps back in.
    timeOut->setNumberText(u"0"_s);
    timeOut->stepUp();
    EXPECT_EQ(timeOut->numberText(), u"1"_s);
    timeOut->setNumberText(u"99"_s);
    timeOut->stepDown();
    EXPECT_EQ(timeOut->numberText(), u"60"_s);
    timeOut->setNumberText(u"x"_s);
    timeOut->stepUp();
    EXPECT_EQ(timeOut->numberText(), u"1"_s);
}

} // namespace
} // namespace korvel::test
