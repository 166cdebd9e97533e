#include "window_fixture.h"

#include "engine/check_run.h"
#include "table/proxy_table.h"
#include "ui/test_page_check.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace korvel::test {

void WindowTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_settings = std::make_unique<SettingsStore>(settingsPath());
    recreateWindow();
}

void WindowTest::TearDown()
{
    m_frame.reset();
}

void WindowTest::recreateWindow()
{
    m_frame.reset();
    m_frame = std::make_unique<MainFrame>(*m_settings, m_dialogs, m_messages);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
}

ProxyTable &WindowTest::table() const
{
    return *m_frame->findChild<ProxyTable *>();
}

CheckRun &WindowTest::run() const
{
    return *m_frame->findChild<CheckRun *>();
}

QString WindowTest::pane0() const
{
    return m_frame->findChild<QLabel *>(QStringLiteral("pane0"))->text();
}

QAction *WindowTest::action(int command) const
{
    const QList<QAction *> actions = m_frame->findChildren<QAction *>();
    for (QAction *candidate : actions) {
        // Entries that open a submenu are passed over, so only an action that carries the command
        // itself matches.
        if (!candidate->menu() && candidate->data() == command)
            return candidate;
    }
    return nullptr;
}

void WindowTest::trigger(int command) const
{
    QAction *found = action(command);
    ASSERT_NE(found, nullptr) << command;
    found->trigger();
    waitForTestPage();
}

void WindowTest::waitForTestPage() const
{
    // A run starts once the test page has answered directly, from the event loop; a command
    // that starts one returns to the test with the run under way, as if it had started at once.
    const auto *check = m_frame->findChild<TestPageCheck *>();
    QElapsedTimer clock;
    clock.start();
    while (check && check->isBusy() && clock.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WindowTest::runToEnd() const
{
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    QElapsedTimer clock;
    clock.start();
    while (run().isTesting() && clock.elapsed() < 30'000)
        testing.wait(200);
    return !run().isTesting();
}

bool WindowTest::runCommand(int command) const
{
    // The spy must exist before the trigger, or a change signalled during it would be missed. An
    // empty spy means the run has not started yet, so the loop waits for that as well.
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(command);
    QElapsedTimer clock;
    clock.start();
    while ((run().isTesting() || testing.isEmpty()) && clock.elapsed() < 30'000)
        testing.wait(200);
    return !testing.isEmpty() && !run().isTesting();
}

// Call this before the trigger, which may not return until the dialog is closed. The timer belongs
// to the window and dies with it if no dialog appears.
void WindowTest::onNextModal(std::function<void(QWidget *)> fn)
{
    // Polls until the dialog's own event loop runs, then acts inside it.
    auto *timer = new QTimer(m_frame.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before fn runs, because fn may turn the event loop again. Deletion is
            // deferred since fn lives in this timer's connection.
            timer->stop();
            timer->deleteLater();
            fn(modal);
        }
    });
    timer->start();
}

} // namespace korvel::test
