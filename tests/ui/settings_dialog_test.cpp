#include "ui/settings_dialog.h"
#include "ui/targets_field.h"

#include "ipdb_writer.h"
#include "location/location_database.h"
#include "settings/settings_store.h"
#include "settings/target_settings.h"
#include "ui/number_field.h"
#include "ui/translations.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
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

// Shared by the plain tests and, through inheritance, by the three parameterised suites. Google
// Test builds a new object for each test, so neither the INI file nor the recorded messages carry
// over from one test or table row to the next.
class SettingsDialogTest : public ::testing::Test {
protected:
    // The store is built here rather than in a constructor because ASSERT_TRUE returns from the
    // function on failure, which a constructor does not allow. A failed assertion here also keeps
    // the test body from running with a null store.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(iniPath());
    }
    QString iniPath() const { return m_dir.filePath(u"korvel.ini"_s); }
    // Reads the key by its name in the INI file through a separate QSettings object, not through
    // the store's accessors. A missing key gives nullopt, so a test can tell "never written" from
    // a stored 0, which toInt() would also return for a missing value.
    std::optional<int> stored(const QString &key) const
    {
        const QSettings settings(iniPath(), QSettings::IniFormat);
        if (!settings.contains(key))
            return std::nullopt;
        return settings.value(key).toInt();
    }
    // Unlike stored(), this does not tell a missing key from an empty text: both come back as an
    // empty string.
    QString storedText(const QString &key) const
    {
        const QSettings settings(iniPath(), QSettings::IniFormat);
        return settings.value(key).toString();
    }
    // The caller owns the dialog. It is built on the fixture's store, message boxes and file
    // dialogs, so it has to be destroyed before them, which a local variable in the test body
    // ensures.
    std::unique_ptr<SettingsDialog> openDialog()
    {
        auto dialog = std::make_unique<SettingsDialog>(*m_store, m_messages, m_dialogs);
        dialog->show();
        // Waits until the window is really on screen, since focus and mouse events depend on it.
        // This is EXPECT and not ASSERT because ASSERT macros only work in functions that return
        // void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    // Replaces the field's content by key strokes: select everything, delete, then type. An empty
    // text just leaves the field cleared. The closing check requires the field to take the text
    // exactly as typed, even "abc" or "1.5", so that bad input gets as far as the save and is
    // refused there.
    static void type(NumberField *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        EXPECT_EQ(field->numberText(), text);
    }
    // The same steps for a plain text field; this overload reads the result back with text()
    // instead of numberText().
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        EXPECT_EQ(field->text(), text);
    }
    // A location database of one range, in the test folder.
    QString writeDatabase(const QString &name) const
    {
        IpdbWriter writer;
        // Gives every field of the record the same text, with the list sized from the writer's own
        // field names, so the record always has as many values as there are fields.
        writer.add(u"127.0.0.0/8"_s, QStringList(writer.fields().size(), u"本机"_s));
        const QString file = m_dir.filePath(name);
        EXPECT_TRUE(writeFile(file, writer.build().bytes));
        return file;
    }

    // Members are destroyed in reverse order, so the store goes first and the folder, which
    // QTemporaryDir deletes along with its contents, goes last.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    RecordingMessageBoxes m_messages;
    ScriptedFileDialogs m_dialogs;
};

// Opens the dialog on a store with no INI file and checks, in turn, the texts, the defaults, the
// tab order and the geometry. The geometry checks compare positions relative to each other instead
// of fixed pixels, so they hold for different fonts and styles.
TEST_F(SettingsDialogTest, LayoutTextsAndInitialFocus)
{
    auto dialog = openDialog();
    EXPECT_EQ(dialog->windowTitle(), u"设置"_s);
    QStringList labels;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        labels.append(label->text());
    // The lists are compared in order, so a label added or moved in the dialog has to be added or
    // moved here too.
    EXPECT_EQ(labels,
        (QStringList { u"线程数量:"_s, u"响应超时:"_s, u"秒"_s, u"评判网址:"_s, u"测试网址:"_s,
            u"HTTPS 测试服务器:"_s, u"TLS 代理证书:"_s, u"位置数据库:"_s, u"查询服务器:"_s,
            u"语言:"_s, u"目标网站:"_s }));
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
        // The protocol's numeric value is the index into boxTexts, so the enumerators must run
        // from 0 in the order HTTP, HTTPS, SOCKS4, SOCKS5.
        EXPECT_EQ(box->text(), boxTexts[int(protocol)]);
        EXPECT_TRUE(box->isChecked()) << "every protocol is tried by default";
    }
    EXPECT_FALSE(QFileInfo::exists(iniPath()));

    EXPECT_TRUE(dialog->judgeField()->text().isEmpty()) << "no judge by default";
    // The defaults of the servers: the test page's own, the stored HTTPS server, the database
    // beside the program (shown as the placeholder), no lookup service.
    EXPECT_TRUE(dialog->testUrlField()->text().isEmpty());
    EXPECT_EQ(dialog->testUrlField()->placeholderText(), u"http://www.example.com/"_s);
    EXPECT_EQ(dialog->httpsTestServerField()->text(), u"www.example.com:443"_s);
    // TLS proxies are verified against the system's certificates until told otherwise.
    EXPECT_TRUE(dialog->proxyCaFileField()->text().isEmpty());
    EXPECT_EQ(dialog->proxyCaFileField()->placeholderText(), u"使用系统证书"_s);
    EXPECT_EQ(dialog->insecureProxyBox()->text(), u"不验证 TLS 代理的证书"_s);
    EXPECT_FALSE(dialog->insecureProxyBox()->isChecked());
    EXPECT_TRUE(dialog->locationDatabaseField()->text().isEmpty());
    EXPECT_EQ(dialog->locationDatabaseField()->placeholderText(), defaultDatabasePath());
    EXPECT_TRUE(dialog->lookupHostField()->text().isEmpty());
    EXPECT_EQ(dialog->browseDatabaseButton()->text(), u"浏览..."_s);
    // The language follows the system's until one is chosen; each is named in its own.
    QStringList languages;
    for (int i = 0; i < dialog->languageBox()->count(); ++i)
        languages << dialog->languageBox()->itemText(i);
    EXPECT_EQ(languages, (QStringList { u"跟随系统"_s, u"中文"_s, u"English"_s }));
    EXPECT_EQ(dialog->languageBox()->currentIndex(), 0);

    // Tab order: "取消", thread count, time-out, the protocols, the judge, the test servers,
    // the TLS proxies' certificates, the location source, the language, the target sites, "保存".
    QWidget *order[] = { dialog->cancelButton(), dialog->threadNumberField(),
        dialog->timeOutField(), dialog->protocolBox(Protocol::Http),
        dialog->protocolBox(Protocol::Https), dialog->protocolBox(Protocol::Socks4),
        dialog->protocolBox(Protocol::Socks5), dialog->judgeField(), dialog->testUrlField(),
        dialog->httpsTestServerField(), dialog->proxyCaFileField(), dialog->insecureProxyBox(),
        dialog->locationDatabaseField(), dialog->browseDatabaseButton(), dialog->lookupHostField(),
        dialog->languageBox(), dialog->targetsField(), dialog->saveButton() };
    // Each pass checks the focus and then presses Tab to reach the next entry. Leaving out or
    // swapping one widget therefore makes the later entries fail as well.
    for (QWidget *widget : order) {
        // The focus may sit on the listed widget or on a direct child of it, which covers fields
        // built around an inner editor.
        EXPECT_TRUE(QApplication::focusWidget() == widget
            || QApplication::focusWidget()->parentWidget() == widget)
            << widget->metaObject()->className();
        // Tab goes to whichever widget really has the focus. In the target sites' text area it has
        // to move the focus on and not insert a tab character, or the "保存" entry after it would
        // fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    // "保存" is the default button whenever the focus is not on another button.
    dialog->timeOutField()->setFocus();
    EXPECT_TRUE(dialog->saveButton()->isDefault());

    // Laid out by layouts at the size they ask for, not at fixed places.
    ASSERT_NE(dialog->layout(), nullptr);
    EXPECT_EQ(dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
    EXPECT_EQ(dialog->size(), dialog->sizeHint());
    // Laid out left to right on one line, the buttons at the bottom right.
    EXPECT_LT(
        dialog->threadNumberField()->geometry().right(), dialog->timeOutField()->geometry().left());
    // Together with the next check: the vertical centre of the time-out field has to fall between
    // the top and bottom of the thread field. That proves they share a row without asking for
    // equal heights or exact alignment.
    EXPECT_LT(dialog->threadNumberField()->geometry().top(),
        dialog->timeOutField()->geometry().center().y());
    EXPECT_GT(dialog->threadNumberField()->geometry().bottom(),
        dialog->timeOutField()->geometry().center().y());
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1. With a dialog 400
    // wide and a right margin of 11, the button's right edge must be at 388 or beyond.
    EXPECT_GE(dialog->cancelButton()->geometry().right(),
        dialog->width() - dialog->layout()->contentsMargins().right() - 1);
    EXPECT_LT(dialog->saveButton()->geometry().right(), dialog->cancelButton()->geometry().left());
    // The button has to start in the lowest quarter of the dialog: below 300 when the height is
    // 400.
    EXPECT_GT(dialog->saveButton()->geometry().top(), dialog->height() * 3 / 4);
    // The protocols between the fields and the buttons, their boxes side by side inside.
    const QRect group = dialog->protocolGroup()->geometry();
    EXPECT_GT(group.top(), dialog->threadNumberField()->geometry().bottom());
    EXPECT_GT(group.top(), dialog->timeOutField()->geometry().bottom());
    EXPECT_LT(group.bottom(), dialog->saveButton()->geometry().top());
    EXPECT_LE(group.right(), dialog->width());
    for (const Protocol protocol : kAllProtocols) {
        const QCheckBox *box = dialog->protocolBox(protocol);
        // A child's geometry is relative to its parent, so the group's rectangle is moved to the
        // origin before the comparison. This needs the boxes to be direct children of the group.
        EXPECT_TRUE(QRect(QPoint(), group.size()).contains(box->geometry()))
            << box->text().toStdString();
        EXPECT_GE(box->width(), box->sizeHint().width()) << "the text is not cut";
        // HTTP is the first box and has no left neighbour. For the others the neighbour is found
        // by subtracting 1 from the enumerator, which relies on consecutive values.
        if (protocol != Protocol::Http) {
            EXPECT_LT(dialog->protocolBox(Protocol(int(protocol) - 1))->geometry().right(),
                box->geometry().left());
        }
    }
    // Below the protocols, one field a row, each beside its label, in this order; all above the
    // buttons and wide enough for their placeholders.
    QWidget *rows[] = { dialog->judgeField(), dialog->testUrlField(),
        dialog->httpsTestServerField(), dialog->proxyCaFileField(), dialog->locationDatabaseField(),
        dialog->lookupHostField(), dialog->languageBox() };
    // Holds the bottom of the previous row. It starts at the protocol group, so the first field
    // must lie below that, and after the loop it is the bottom of the last row, which must lie
    // above the buttons.
    int above = group.bottom();
    for (QWidget *field : rows) {
        SCOPED_TRACE(field->objectName().toStdString());
        const QRect place = field->geometry();
        EXPECT_GT(place.top(), above);
        above = place.bottom();
        QLabel *label = nullptr;
        for (QLabel *candidate : dialog->findChildren<QLabel *>()) {
            // The label is found through its buddy, not its text or position, so each field in
            // rows needs a label whose buddy is that field. Without one the null check below ends
            // the test.
            if (candidate->buddy() == field)
                label = candidate;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_LT(label->geometry().right(), place.left());
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the label is not cut";
        // This and the next check ask that the label's height covers the middle of the field,
        // which puts the two on the same line.
        EXPECT_GT(label->geometry().bottom(), place.center().y());
        EXPECT_LT(label->geometry().top(), place.center().y());
    }
    EXPECT_LT(above, dialog->saveButton()->geometry().top());
    const QRect browse = dialog->browseDatabaseButton()->geometry();
    EXPECT_LT(dialog->locationDatabaseField()->geometry().right(), browse.left());
    EXPECT_LE(browse.right(), dialog->width());
}

// One pair of texts for the two number fields and the expected outcome. All members must be
// non-null UTF-8 strings; refusedField is an object name, because the test looks the field up with
// findChild().
struct SaveCase {
    const char *threads;
    const char *timeOut;
    // Empty when the save succeeds; otherwise the field refused and the message it gets.
    const char *refusedField;
    const char *message;
};

// Google Test finds this overload through the type's namespace and uses it to show the parameter
// in its output, instead of dumping the struct's bytes.
void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << '"' << c.threads << "\" and \"" << c.timeOut << '"';
}

class SettingsSaveTest : public SettingsDialogTest,
                         public ::testing::WithParamInterface<SaveCase> { };

// Types both numbers, clicks "保存" and follows one of two paths. Success closes the dialog and
// stores both keys; a refusal leaves it open with exactly one warning and stores neither.
TEST_P(SettingsSaveTest, SavesValidValuesAndRefusesTheFirstBadField)
{
    const SaveCase &c = GetParam();
    auto dialog = openDialog();
    type(dialog->threadNumberField(), QString::fromUtf8(c.threads));
    type(dialog->timeOutField(), QString::fromUtf8(c.timeOut));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);

    // Tests the first character: an empty string marks a case that must succeed.
    if (!*c.refusedField) {
        EXPECT_TRUE(m_messages.warnings.isEmpty());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        // The expected number comes from the typed text itself. QString::toInt() ignores
        // surrounding white space, so " 7" is expected to be stored as 7.
        EXPECT_EQ(stored(u"SETTING/ThreadNumber"_s), QString::fromUtf8(c.threads).toInt());
        EXPECT_EQ(stored(u"SETTING/TimeOut"_s), QString::fromUtf8(c.timeOut).toInt());
        return;
    }
    // ASSERT, because the next line reads the first element, which must exist.
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_EQ(m_messages.warnings[0], QString::fromUtf8(c.message));
    EXPECT_TRUE(dialog->isVisible());
    NumberField *refused = dialog->findChild<NumberField *>(QString::fromUtf8(c.refusedField));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->hasFocus());
    auto *edit = refused->findChild<QLineEdit *>();
    // The whole text is selected, so typing again replaces it. For the case with an empty time-out
    // both sides are empty and the check still holds.
    EXPECT_EQ(edit->selectedText(), edit->text());
    // Both keys are checked whichever field was refused: with "10" and "61" the valid thread count
    // must not be stored either.
    EXPECT_FALSE(stored(u"SETTING/ThreadNumber"_s));
    EXPECT_FALSE(stored(u"SETTING/TimeOut"_s));
}

// The accepted rows include both ends of each range, 1 and 1000 for threads, 1 and 60 for seconds;
// the refused ones include the neighbours 0, 1001 and 61. 4294967306 is 2^32 + 10, which would
// pass as 10 if it were cut to 32 bits. In the row "0" and "61" both fields are bad, and only the
// thread count is reported.
INSTANTIATE_TEST_SUITE_P(DialogInputs, SettingsSaveTest,
    ::testing::Values(SaveCase { "1", "60", "", "" }, SaveCase { "1000", "1", "", "" },
        SaveCase { "10", "3", "", "" }, SaveCase { " 7", "5 ", "", "" },
        SaveCase { "0", "3", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "1001", "3", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "abc", "3", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "-5", "3", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase {
            "4294967306", "3", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "0", "61", "threadNumber", "线程数量: 请输入一个介于 1 和 1000 之间的整数。" },
        SaveCase { "10", "61", "timeOut", "响应超时: 请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "0", "timeOut", "响应超时: 请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "1.5", "timeOut", "响应超时: 请输入一个介于 1 和 60 之间的整数。" },
        SaveCase { "10", "", "timeOut", "响应超时: 请输入一个介于 1 和 60 之间的整数。" }));

// A set of boxes to leave checked and the text expected under SETTING/Protocols after the save.
struct ProtocolCase {
    ProtocolSet checked;
    // Empty when the dialog refuses the choice.
    const char *stored;
};

class SettingsProtocolTest : public SettingsDialogTest,
                             public ::testing::WithParamInterface<ProtocolCase> { };

// Brings the four boxes to the wanted state by clicking, saves, and compares both the raw INI text
// and the set the store reads back from it.
TEST_P(SettingsProtocolTest, SavesTheCheckedProtocolsAndRefusesNone)
{
    const ProtocolCase &c = GetParam();
    auto dialog = openDialog();
    // The boxes start out all checked, so only those missing from the wanted set are clicked. For
    // HTTPS and SOCKS5 that means one click each on HTTP and SOCKS4. The click lands 4 pixels from
    // the left edge, on the check mark's square.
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
    // With no protocol chosen there is no single wrong box, so the focus is expected on the first
    // one.
    EXPECT_TRUE(dialog->protocolBox(Protocol::Http)->hasFocus());
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "nothing is written, not even the numbers";
}

// The stored text is a comma-separated list of lower-case names. The last row, the empty set, is
// the one the dialog refuses.
INSTANTIATE_TEST_SUITE_P(Choices, SettingsProtocolTest,
    ::testing::Values(ProtocolCase { ProtocolSet::all(), "http,https,socks4,socks5" },
        ProtocolCase { { Protocol::Http }, "http" },
        ProtocolCase { { Protocol::Https, Protocol::Socks5 }, "https,socks5" },
        ProtocolCase { { Protocol::Socks4 }, "socks4" }, ProtocolCase { {}, "" }));

TEST_F(SettingsDialogTest, StoredProtocolsAreCheckedAndABadNumberIsReportedFirst)
{
    // Given in reverse on purpose for the last check of this test: the stored text reads
    // "http,socks5", so the order is that of the protocols and not that of the call.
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
    EXPECT_EQ(
        m_messages.warnings, QStringList { u"线程数量: 请输入一个介于 1 和 1000 之间的整数。"_s });
    EXPECT_TRUE(dialog->threadNumberField()->hasFocus());
    // Still the value from before the dialog was opened, since the refused save wrote nothing.
    EXPECT_EQ(storedText(u"SETTING/Protocols"_s), u"http,socks5"_s);
}

TEST_F(SettingsDialogTest, TheTargetSitesAreShownOneALineAndStoredWhenAllAreUsable)
{
    // The store starts with one site, which the refused saves below must leave alone. value()
    // throws if the line does not parse, which would fail the test at once.
    writeTargets(m_store->settings(),
        { parseTargetLine(u"shop=https://shop.example/,match=Welcome"_s).target.value() });
    auto dialog = openDialog();
    EXPECT_EQ(dialog->targetsField()->toPlainText(), u"shop=https://shop.example/,match=Welcome"_s);
    const struct {
        QString typed;
        // Empty when the dialog keeps the dialog open with a warning that starts so.
        QString warning;
    } cases[] = {
        { u"a=ftp://x/"_s, u"目标网站第 1 行：网址必须是 http 或 https 网址"_s },
        { u"\nb=http://b.example/\nb=http://c.example/"_s, u"目标网站第 3 行：名称重复"_s },
        { u"a=http://a.example/,regex=("_s, u"目标网站第 1 行：正则表达式无效"_s },
        { u"news=http://news.example/,regex=\\d{3,}\n\nshop=https://shop.example/"_s, {} },
    };
    // All cases share one dialog, which works because a refusal leaves it open. The accepted case
    // closes it and so has to stay last.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        m_messages.warnings.clear();
        dialog->targetsField()->setPlainText(c.typed);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(m_messages.warnings, QStringList { c.warning });
            EXPECT_TRUE(dialog->isVisible());
            // One site is the count written at the start of the test.
            EXPECT_EQ(readTargets(m_store->settings()).size(), 1u) << "nothing stored";
            continue;
        }
        EXPECT_TRUE(m_messages.warnings.isEmpty());
        EXPECT_FALSE(dialog->isVisible());
    }
    // The accepted text has three lines, the middle one blank. Blank lines are skipped, so two
    // sites remain, in the order typed.
    const std::vector<SiteTarget> stored = readTargets(m_store->settings());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, u"news"_s);
    // The pattern contains a comma, the same character that separates the parts of a line, and has
    // to come back whole.
    EXPECT_EQ(stored[0].pattern, u"\\d{3,}"_s);
    EXPECT_EQ(stored[1].name, u"shop"_s);
    // The new shop line gives no match, and the old line's "Welcome" must not survive: saving
    // replaces the list and does not merge it.
    EXPECT_TRUE(stored[1].text.isEmpty());
}

// The cases run in order on one store, each with its own dialog. The first replaces the stored
// address, the second clears it, and the three refused ones must leave it empty.
TEST_F(SettingsDialogTest, TheJudgeFieldStoresAnHttpUrlAndRefusesAnythingElse)
{
    m_store->setJudgeUrl(u"http://127.0.0.1:8000/"_s);
    const std::pair<QString, bool> cases[] = { { u"https://judge.example/azenv.php"_s, true },
        { QString(), true }, { u"ftp://judge.example/"_s, false },
        { u"http://user:pw@judge.example/"_s, false }, { u"judge.example:80"_s, false } };
    for (const auto &[typed, accepted] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // Taken before the dialog opens: it is both what the field must show at first and what
        // must still be stored after a refusal.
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

// One text for one server field. The key names the setting to look at afterwards, and the pointer
// says which field of the dialog to type into.
struct ServerCase {
    const char *key;
    // A pointer to the accessor and not to the widget, because the table is built before any
    // dialog exists.
    QLineEdit *(SettingsDialog::*field)() const;
    // "@db" stands for a valid database file, "@other" for a file that is none.
    const char *typed;
    // Empty when the dialog refuses the text; "-" when it removes the key (the default).
    const char *stored;
    // The start of the message of a refusal.
    const char *message;
};

void PrintTo(const ServerCase &c, std::ostream *out)
{
    *out << c.key << " = \"" << c.typed << '"';
}

class SettingsServerTest : public SettingsDialogTest,
                           public ::testing::WithParamInterface<ServerCase> { };

// Types one server text along with a changed thread count, then saves. The thread count shows
// whether the save as a whole took place: it is stored as 20 on success, while after a refusal
// there is no INI file at all.
TEST_P(SettingsServerTest, StoresAServerNameAndRefusesAnythingElseWritingNothing)
{
    const ServerCase &c = GetParam();
    QString typed = QString::fromUtf8(c.typed);
    // The markers are turned into paths here because the temporary folder is only known while the
    // test runs. The comparisons below use the resulting path, not the marker.
    if (typed == u"@db"_s)
        typed = writeDatabase(u"place.ipdb"_s);
    if (typed == u"@other"_s) {
        typed = m_dir.filePath(u"other.ipdb"_s);
        ASSERT_TRUE(writeFile(typed, "not a database"));
    }
    auto dialog = openDialog();
    type(dialog->threadNumberField(), u"20"_s);
    // The accessor is called on this test's dialog. The pointer it gives is valid as long as the
    // dialog lives, so it can still be used after the save.
    QLineEdit *field = (dialog.get()->*c.field)();
    type(field, typed);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);

    const QString key = QString::fromUtf8(c.key);
    // Opened after the click. Merely opening an INI file for reading does not create it, so the
    // check for a missing file at the end of the test stays meaningful.
    const QSettings stored(iniPath(), QSettings::IniFormat);
    // Besides the empty text and "-", the table uses "=": the key must hold exactly the text that
    // was typed.
    if (*c.stored) {
        EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
        EXPECT_FALSE(dialog->isVisible());
        // Wrapped in a QByteArray to compare the characters; two plain char pointers would be
        // compared by address.
        if (QByteArray(c.stored) == "-") {
            EXPECT_FALSE(stored.contains(key));
        } else {
            EXPECT_EQ(stored.value(key).toString(), typed);
        }
        EXPECT_EQ(stored.value(u"SETTING/ThreadNumber"_s).toInt(), 20);
        return;
    }
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings[0].startsWith(QString::fromUtf8(c.message)))
        << m_messages.warnings[0].toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "nothing is written, not even the numbers";
}

// Only the beginnings of the messages, as the tests compare with startsWith(). The two about files
// stop at the opening quotation mark. They are shared by the table below and by the test of the
// order in which bad fields are reported.
const char kTestUrlMessage[] = "测试网址必须是 http 网址";
const char kHttpsMessage[] = "HTTPS 测试服务器必须写作“主机”或“主机:端口”";
const char kProxyCaMessage[] = "无法读取 TLS 代理证书文件“";
const char kDatabaseMessage[] = "无法使用位置数据库“";
const char kLookupMessage[] = "查询服务器必须写作“主机”或“主机:端口”。";

// The ports 99999 and 65536 lie above the highest possible one, 65535. The file that is no
// database is refused as a location database but accepted as the TLS proxies' certificates, so
// saving does not judge the content of that one. Clearing the HTTPS server, the certificates or
// the database removes the key.
INSTANTIATE_TEST_SUITE_P(Servers, SettingsServerTest,
    ::testing::Values(ServerCase { "SERVER/TestUrl", &SettingsDialog::testUrlField,
                          "http://127.0.0.1:8080/page.html", "=", "" },
        ServerCase { "SERVER/TestUrl", &SettingsDialog::testUrlField, "", "=", "" },
        ServerCase { "SERVER/TestUrl", &SettingsDialog::testUrlField, "https://127.0.0.1/", "",
            kTestUrlMessage },
        ServerCase { "SERVER/TestUrl", &SettingsDialog::testUrlField, "http://127.0.0.1:99999/", "",
            kTestUrlMessage },
        ServerCase { "SERVER/TestUrl", &SettingsDialog::testUrlField, "127.0.0.1:8080", "",
            kTestUrlMessage },
        ServerCase { "SERVER/HttpsTestServer", &SettingsDialog::httpsTestServerField,
            "127.0.0.1:8443", "=", "" },
        ServerCase { "SERVER/HttpsTestServer", &SettingsDialog::httpsTestServerField, "", "-", "" },
        ServerCase { "SERVER/HttpsTestServer", &SettingsDialog::httpsTestServerField,
            "127.0.0.1:65536", "", kHttpsMessage },
        ServerCase { "SERVER/HttpsTestServer", &SettingsDialog::httpsTestServerField,
            "https://127.0.0.1/", "", kHttpsMessage },
        ServerCase { "SERVER/HttpsTestServer", &SettingsDialog::httpsTestServerField, "127.0.0.1/x",
            "", kHttpsMessage },
        ServerCase { "SERVER/ProxyCaFile", &SettingsDialog::proxyCaFileField, "@other", "=", "" },
        ServerCase { "SERVER/ProxyCaFile", &SettingsDialog::proxyCaFileField, "", "-", "" },
        ServerCase { "SERVER/ProxyCaFile", &SettingsDialog::proxyCaFileField,
            "/nonexistent/proxies.pem", "", kProxyCaMessage },
        ServerCase {
            "SERVER/LocationDatabase", &SettingsDialog::locationDatabaseField, "@db", "=", "" },
        ServerCase {
            "SERVER/LocationDatabase", &SettingsDialog::locationDatabaseField, "", "-", "" },
        ServerCase { "SERVER/LocationDatabase", &SettingsDialog::locationDatabaseField,
            "/nonexistent/korvel.ipdb", "", kDatabaseMessage },
        ServerCase { "SERVER/LocationDatabase", &SettingsDialog::locationDatabaseField, "@other",
            "", kDatabaseMessage },
        ServerCase {
            "SERVER/LookupHost", &SettingsDialog::lookupHostField, "127.0.0.1:8080", "=", "" },
        ServerCase { "SERVER/LookupHost", &SettingsDialog::lookupHostField, "", "=", "" },
        ServerCase { "SERVER/LookupHost", &SettingsDialog::lookupHostField, "127.0.0.1/json?x=", "",
            kLookupMessage },
        ServerCase { "SERVER/LookupHost", &SettingsDialog::lookupHostField, "user@127.0.0.1", "",
            kLookupMessage },
        ServerCase { "SERVER/LookupHost", &SettingsDialog::lookupHostField, "127.0.0.1 8080", "",
            kLookupMessage }));

TEST_F(SettingsDialogTest, TheFirstBadServerInFieldOrderIsReported)
{
    // The order of this array is the order in which the dialog is expected to report the fields,
    // so a change in one has to be made in the other.
    const std::pair<QLineEdit *(SettingsDialog::*)() const, const char *> fields[]
        = { { &SettingsDialog::judgeField, "评判网址必须" },
              { &SettingsDialog::testUrlField, kTestUrlMessage },
              { &SettingsDialog::httpsTestServerField, kHttpsMessage },
              { &SettingsDialog::proxyCaFileField, kProxyCaMessage },
              { &SettingsDialog::locationDatabaseField, kDatabaseMessage },
              { &SettingsDialog::lookupHostField, kLookupMessage } };
    // Every field bad; each save reports the first, which is then put right.
    auto dialog = openDialog();
    // This text is wrong for each field in its own way: the scheme is not http, it is no plain
    // host with an optional port, and it names no existing file.
    for (const auto &[field, message] : fields)
        type((dialog.get()->*field)(), u"ftp://127.0.0.1/ x"_s);
    // Clearing a field puts it right, since each of them accepts an empty text. The next save then
    // gets one field further, so six refusals are followed by one save that succeeds.
    for (const auto &[field, message] : fields) {
        SCOPED_TRACE(message);
        m_messages.warnings.clear();
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        ASSERT_EQ(m_messages.warnings.size(), 1);
        EXPECT_TRUE(m_messages.warnings[0].startsWith(QString::fromUtf8(message)))
            << m_messages.warnings[0].toStdString();
        EXPECT_TRUE((dialog.get()->*field)()->hasFocus());
        // Checked after each refusal: fields that have already been put right are not saved ahead
        // of the others.
        EXPECT_FALSE(QFileInfo::exists(iniPath()));
        (dialog.get()->*field)()->clear();
    }
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

// Goes through the two TLS proxy choices in both directions: the first dialog turns the unverified
// mode off and keeps the file, the second clears the file and turns the mode on again.
TEST_F(SettingsDialogTest, TheTlsProxyChoicesAreShownAndSavedForTheWindowsRuns)
{
    const QString certificates = m_dir.filePath(u"proxies.pem"_s);
    // Only the first line of a certificate: saving needs the file to be readable, not to hold a
    // complete certificate.
    ASSERT_TRUE(writeFile(certificates, "-----BEGIN CERTIFICATE-----\n"));
    m_store->setProxyCaFile(certificates);
    m_store->setInsecureProxy(true);
    {
        auto dialog = openDialog();
        EXPECT_EQ(dialog->proxyCaFileField()->text(), certificates);
        EXPECT_TRUE(dialog->insecureProxyBox()->isChecked());
        // Clicked on its box, which sits at its left end.
        QTest::mouseClick(dialog->insecureProxyBox(), Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
    }
    // Checked through runConfig(), so the test covers the values put together for a run and not
    // just the stored keys.
    EXPECT_FALSE(m_store->runConfig().insecureProxy);
    EXPECT_EQ(m_store->runConfig().proxyCaFile, certificates);
    auto dialog = openDialog();
    dialog->proxyCaFileField()->clear();
    dialog->insecureProxyBox()->setFocus();
    // Space toggles the check box that has the focus, which covers the keyboard where the first
    // dialog used the mouse.
    QTest::keyClick(dialog->insecureProxyBox(), Qt::Key_Space);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(m_store->runConfig().insecureProxy);
    EXPECT_TRUE(m_store->runConfig().proxyCaFile.isEmpty());
}

// Fills the store through its setters, checks that the fields show those values, and then presses
// the browse button three times with different starting states before saving.
TEST_F(SettingsDialogTest, StoredServersAreShownAndBrowseChoosesTheDatabase)
{
    const QString database = writeDatabase(u"first.ipdb"_s);
    m_store->setTestUrl(u"http://127.0.0.1:8000/t.html"_s);
    m_store->setHttpsTestServer(u"127.0.0.1:8443"_s);
    m_store->setLocationDatabase(database);
    m_store->setLookupHost(u"127.0.0.1:9000"_s);
    auto dialog = openDialog();
    EXPECT_EQ(dialog->testUrlField()->text(), u"http://127.0.0.1:8000/t.html"_s);
    EXPECT_EQ(dialog->httpsTestServerField()->text(), u"127.0.0.1:8443"_s);
    EXPECT_EQ(dialog->locationDatabaseField()->text(), database);
    EXPECT_EQ(dialog->lookupHostField()->text(), u"127.0.0.1:9000"_s);

    // A cancelled choice leaves the field; a chosen file replaces it and is saved.
    const QString second = writeDatabase(u"second.ipdb"_s);
    // databaseName has not been set yet, so this first press acts as a cancelled choice.
    QTest::mouseClick(dialog->browseDatabaseButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->locationDatabaseField()->text(), database);
    m_dialogs.databaseName = second;
    QTest::mouseClick(dialog->browseDatabaseButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->locationDatabaseField()->text(), second);
    // With the field empty, the third press must start at the default database. It picks the
    // second file again, which is the one saved below.
    dialog->locationDatabaseField()->clear();
    QTest::mouseClick(dialog->browseDatabaseButton(), Qt::LeftButton);
    // Each choice starts at the file shown, or at the default one when none is.
    EXPECT_EQ(
        m_dialogs.databaseStarts, (QStringList { database, database, defaultDatabasePath() }));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(m_store->locationDatabase(), second);
    // The servers that were not touched in the dialog are saved again unchanged.
    EXPECT_EQ(m_store->httpsTestServer(), u"127.0.0.1:8443"_s);
    EXPECT_EQ(m_store->runConfig().lookupHost, u"127.0.0.1:9000"_s);
}

// Enter in a number field has to reach the default button, "保存". The values are those the dialog
// showed, and after the save they are explicit keys in a file that did not exist before.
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
    // Gives the two numbers different starting points: the thread count must stay at 20 and not
    // become 500, while the time-out, which was never stored, must stay absent and not become 9.
    m_store->setThreadNumber(20);
    // Both ways out run against the same store, so the second pass also shows that the first one
    // left it unchanged.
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
    // Written straight to the underlying QSettings, which puts values outside 1..1000 and 1..60 in
    // the store. The dialog must show them as they are, neither corrected nor replaced by the
    // defaults.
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
    // From the default of 10, one step up gives 11 and two steps down give 9.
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
    // From 99 a step down gives 60 and not 98: a value above the range goes to its nearest end,
    // just as 0 stepped up to 1.
    timeOut->setNumberText(u"99"_s);
    timeOut->stepDown();
    EXPECT_EQ(timeOut->numberText(), u"60"_s);
    // A text that is no number steps up to the lowest value.
    timeOut->setNumberText(u"x"_s);
    timeOut->stepUp();
    EXPECT_EQ(timeOut->numberText(), u"1"_s);
}

// Whether the field's text area holds the text without scrolling it.
bool showsWhole(NumberField *field, const QString &text)
{
    // The text is measured in the inner editor's own font. A text 28 pixels wide needs contents at
    // least 32 pixels wide.
    auto *edit = field->findChild<QLineEdit *>();
    // QLineEdit keeps two pixels each side of its contents for the cursor.
    return edit->contentsRect().width() - 4 >= edit->fontMetrics().horizontalAdvance(text);
}

TEST_F(SettingsDialogTest, TheNumberFieldsShowTheirWidestValuesInEitherLanguage)
{
    for (const bool english : { false, true }) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // Declared before the dialog, so the translation is in place when the dialog builds its
        // texts and is destroyed only after it. In the first pass it stays empty and the texts are
        // the Chinese ones of the source.
        std::optional<Translations> translations;
        if (english)
            translations.emplace(QLocale(QLocale::English, QLocale::UnitedStates));
        auto dialog = openDialog();
        EXPECT_TRUE(showsWhole(dialog->threadNumberField(), u"1000"_s));
        EXPECT_TRUE(showsWhole(dialog->timeOutField(), u"60"_s));
    }
}

TEST_F(SettingsDialogTest, ChoosingAnotherLanguageSaysWhenItApplies)
{
    // The numbers are running totals of the notices: choosing English gives the first, choosing it
    // again adds none, and going back to the system's language, stored as an empty text, gives the
    // second.
    const std::pair<QString, int> choices[] = { { u"en"_s, 1 }, { u"en"_s, 1 }, { {}, 2 } };
    for (const auto &[language, notices] : choices) {
        auto dialog = openDialog();
        // The entry is found by the language code kept as its data, not by its position or its
        // visible name.
        dialog->languageBox()->setCurrentIndex(dialog->languageBox()->findData(language));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        EXPECT_EQ(m_store->language(), language);
        // Saving the language it already has says nothing.
        ASSERT_EQ(m_messages.informations.size(), notices) << language.toStdString();
        // last() needs a list that is not empty, which the ASSERT on the count before it
        // guarantees.
        EXPECT_EQ(m_messages.informations.last(), u"界面语言将在重新启动 Korvel 后更改。"_s);
    }
    EXPECT_TRUE(m_messages.warnings.isEmpty());
}

} // namespace
} // namespace korvel::test
