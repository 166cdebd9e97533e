// The lock-key panes against a real X server (run under xvfb-run): the lamps are switched on the
// server and must show up in the status bar.
#include "settings/settings_store.h"
#include "ui/file_dialogs.h"
#include "ui/lock_keys.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// Answers at once with an empty name, as a cancelled dialog would, so that no modal window can
// hold up the test.
class NoDialogs : public FileDialogs {
public:
    QString openFileName(QWidget *, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, QString *, const QString &) override
    {
        return {};
    }
    QString databaseFileName(QWidget *, const QString &) override { return {}; }
    QString imageFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

// Shows nothing and answers at once. Discard lets a question about unsaved changes pass without a
// save.
class NoMessages : public MessageBoxes {
public:
    void warning(QWidget *, const QString &) override { }
    void information(QWidget *, const QString &) override { }
    bool question(QWidget *, const QString &) override { return false; }
    SaveAnswer askSave(QWidget *, const QString &) override { return SaveAnswer::Discard; }
};

// Null when Qt runs on a platform other than X11. The test skips on that, and the helpers below
// pass the pointer on unchecked, so they may run only after that test.
Display *display()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Locks or unlocks the modifier behind a lamp, as pressing the key would.
void lockModifier(unsigned int mask, bool on)
{
    // The third argument picks the modifiers to change and the fourth gives their new state. With
    // LockMask and off, that is (LockMask, 0): Caps Lock is released and the other locks stay.
    XkbLockModifiers(display(), XkbUseCoreKbd, mask, on ? mask : 0);
    // Waits until the server has handled the request. False keeps the queued events, which Qt
    // still has to read from this same connection.
    XSync(display(), False);
}

void setScrollLamp(bool on)
{
    Atom name = XInternAtom(display(), "Scroll Lock", False);
    // Core X has no fixed modifier mask for Scroll Lock, so the lamp is set by name. The first
    // flag asks for the state to change, the second is the new state, and the last False creates
    // no lamp where the name is unknown.
    XkbSetNamedIndicator(display(), name, True, on ? True : False, False, nullptr);
    XSync(display(), False);
}

TEST(LockKeysOnX11, PanesFollowTheLamps)
{
    if (!display())
        GTEST_SKIP() << "no X server (run under xvfb-run)";
    // Lock state belongs to the server and outlives its clients, so the lamps go dark before the
    // window exists; one left on would break the blank checks below.
    lockModifier(LockMask, false);
    lockModifier(Mod2Mask, false);
    setScrollLamp(false);

    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(u"korvel.ini"_s));
    NoDialogs dialogs;
    NoMessages messages;
    MainFrame frame(settings, dialogs, messages);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    auto pane = [&frame](const char *name) {
        return frame.findChild<QLabel *>(QString::fromLatin1(name))->text();
    };
    // Blank panes could also mean that the keys cannot be read, so a real reading is required
    // first.
    ASSERT_TRUE(readLockKeys().has_value());
    EXPECT_EQ(pane("capPane"), QString());
    EXPECT_EQ(pane("numPane"), QString());
    EXPECT_EQ(pane("scrlPane"), QString());

    lockModifier(LockMask, true);
    // The wait runs the event loop, which the window needs to notice the lamp; it ends as soon as
    // the text matches.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("capPane") == u"CAP"_s; }, 5000));
    EXPECT_EQ(pane("numPane"), QString());

    lockModifier(Mod2Mask, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("numPane") == u"NUM"_s; }, 5000));

    setScrollLamp(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("scrlPane") == u"SCRL"_s; }, 5000));

    // Checks the way back to blank, and leaves the server's locks off.
    lockModifier(LockMask, false);
    lockModifier(Mod2Mask, false);
    setScrollLamp(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("capPane") == QString(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("numPane") == QString(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane("scrlPane") == QString(); }, 5000));
}

} // namespace
} // namespace korvel::test

// Widgets need a QApplication, so it is made before the tests run and outlives them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
