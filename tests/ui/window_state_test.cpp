#include "window_fixture.h"

#include "table/proxy_table.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

class WindowStateTest : public WindowTest {
protected:
    QTableView *list() const { return m_frame->findChild<QTableView *>(u"listView"_s); }
    QHeaderView *header() const { return list()->horizontalHeader(); }

    // Opens the header's context menu and returns its entries.
    QList<QAction *> columnMenu() const
    {
        // Emits the signal that a right click would cause, so no mouse event is needed. The
        // entries belong to the menu and are of use only while it exists.
        Q_EMIT header()->customContextMenuRequested(QPoint(5, 5));
        auto *menu = header()->findChild<QMenu *>();
        return menu ? menu->actions() : QList<QAction *>();
    }
    void closeMenu() const
    {
        if (auto *menu = header()->findChild<QMenu *>())
            menu->close();
        // Lets pending events run before the next columnMenu() searches the header for a menu.
        QApplication::processEvents();
    }
};

// Every column but a pool's two, which wait for a pool to be opened.
bool shownAtFirst(int column)
{
    return column != ColUptime && column != ColLastChecked && column != ColSpeed;
}

TEST_F(WindowStateTest, FirstStartShowsEveryColumnAndTheLastFillsTheRest)
{
    EXPECT_TRUE(header()->stretchLastSection());
    // The pixel at width - 1 is the last one in view, so this is the column at the right edge,
    // given as a logical index.
    const int last = header()->logicalIndexAt(header()->viewport()->width() - 1);
    EXPECT_EQ(last, int(ColExitIp));
    for (int column = 0; column < header()->count(); ++column) {
        EXPECT_EQ(header()->isSectionHidden(column), !shownAtFirst(column)) << column;
        if (shownAtFirst(column)) {
            EXPECT_GE(header()->sectionSize(column), 100) << column;
        }
    }
    // The last column must end exactly at the edge: in a viewport 800 wide, one that starts at 650
    // has to be 150 wide.
    EXPECT_EQ(header()->sectionViewportPosition(last) + header()->sectionSize(last),
        header()->viewport()->width());
}

TEST_F(WindowStateTest, HeaderMenuShowsAndHidesColumnsButKeepsOne)
{
    QList<QAction *> entries = columnMenu();
    ASSERT_EQ(entries.size(), header()->count());
    // The entries follow the logical columns, so entry 2 stands for column 2 in the steps below.
    for (int column = 0; column < entries.size(); ++column) {
        EXPECT_EQ(entries[column]->text(),
            list()->model()->headerData(column, Qt::Horizontal).toString());
        EXPECT_TRUE(entries[column]->isCheckable());
        EXPECT_EQ(entries[column]->isChecked(), shownAtFirst(column));
    }
    entries[2]->trigger();
    EXPECT_TRUE(header()->isSectionHidden(2));
    closeMenu();

    // The menu is opened again and its entries fetched anew, since the earlier pointers belong to
    // the closed menu.
    entries = columnMenu();
    ASSERT_EQ(entries.size(), header()->count());
    EXPECT_FALSE(entries[2]->isChecked());
    entries[2]->trigger();
    EXPECT_FALSE(header()->isSectionHidden(2));
    closeMenu();

    // Starts at 1, which leaves column 0 as the only one shown.
    for (int column = 1; column < header()->count(); ++column)
        header()->hideSection(column);
    entries = columnMenu();
    ASSERT_EQ(entries.size(), header()->count());
    // The one column left cannot go; the hidden ones can come back.
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[5]->isEnabled());
    closeMenu();
}

TEST_F(WindowStateTest, TheNextWindowComesBackAsTheLastWasClosed)
{
    // Every value set here differs from what the window had, so a new window that merely used its
    // defaults would fail.
    const QSize size = m_frame->size() + QSize(40, 60);
    m_frame->resize(size);
    // moveSection() takes visual positions, while hiding and resizing take logical columns; hence
    // the call to visualIndex().
    header()->moveSection(header()->visualIndex(ColCity), 0);
    header()->hideSection(ColProvince);
    header()->resizeSection(ColCountry, 150);
    header()->setSortIndicator(ColPort, Qt::DescendingOrder);
    table().appendProxy(u"192.0.2.1"_s, u"80"_s);
    table().appendProxy(u"192.0.2.2"_s, u"8080"_s);
    // The two rows are an unsaved change, so closing asks. Discard lets the window close, and the
    // state is kept although the rows are not.
    m_messages.saveAnswer = SaveAnswer::Discard;
    ASSERT_TRUE(m_frame->close());

    recreateWindow();
    EXPECT_EQ(m_frame->size(), size);
    EXPECT_EQ(header()->visualIndex(ColCity), 0);
    EXPECT_TRUE(header()->isSectionHidden(ColProvince));
    EXPECT_FALSE(header()->isSectionHidden(ColCountry));
    EXPECT_EQ(header()->sectionSize(ColCountry), 150);
    EXPECT_EQ(header()->sortIndicatorSection(), int(ColPort));
    EXPECT_EQ(header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(header()->stretchLastSection());
    // The rows come in sorted by the restored column.
    table().appendProxy(u"192.0.2.1"_s, u"80"_s);
    // Appended second, yet expected in row 0 of the view: 8080 comes before 80 when ports are
    // sorted downwards.
    table().appendProxy(u"192.0.2.2"_s, u"8080"_s);
    EXPECT_EQ(list()->model()->index(0, ColPort).data().toString(), u"8080"_s);

    // The state lives with the window's, apart from the settings the dialogs edit.
    const QStringList keys = m_settings->settings().allKeys();
    EXPECT_TRUE(keys.contains(u"Window/Geometry"_s));
    EXPECT_TRUE(keys.contains(u"Window/Header"_s));
}

TEST_F(WindowStateTest, AWindowThatStaysOpenKeepsTheStoredState)
{
    header()->hideSection(ColProvince);
    table().appendProxy(u"192.0.2.1"_s, u"80"_s);
    // The added row makes the window ask, and Cancel refuses the close.
    m_messages.saveAnswer = SaveAnswer::Cancel;
    ASSERT_FALSE(m_frame->close());
    // This destroys the open window without a completed close. The column hidden above must be
    // shown again, so destroying a window must not store its state.
    recreateWindow();
    EXPECT_FALSE(header()->isSectionHidden(ColProvince));
}

} // namespace
} // namespace korvel::test
