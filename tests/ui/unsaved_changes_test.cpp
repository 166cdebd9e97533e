/*
 * Checks when closing the main window asks about saving, and what each answer leads to. Two tables
 * drive two parameterized tests: kChanges lists steps to run before the close, kAnswers the reply
 * to the question together with the name the save dialog gives. The steps work on the window's
 * real table and commands, while the fixture's dialogs and messages reply with values set
 * beforehand and record what they were asked, so each reply must be in place before the call that
 * needs it.
 */
#include "window_fixture.h"

#include "engine/check_run.h"
#include "lists/list_file.h"
#include "table/proxy_table.h"
#include "ui/commands.h"

#include <QFile>

#include <ostream>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// Compared in full, so a change of this wording in the program has to be made here too.
const QString kSaveQuestion = u"是否保存对列表的更改?"_s;

// The steps are public and share one signature, because kChanges, outside the class, takes their
// addresses.
class UnsavedChangesTest : public WindowTest {
public:
    // Loads a list of two rows, the second timed out.
    void openList()
    {
        // Built in a list of its own, so that making the file does not itself change the window's
        // table.
        ProxyList rows;
        rows.appendProxy(u"192.0.2.1"_s, u"80"_s);
        rows.appendProxy(u"192.0.2.2"_s, u"80"_s);
        CheckResult timedOut;
        timedOut.status = CheckStatus::Timeout;
        const RowResult result { rows.rowId(1), timedOut };
        rows.setResults(std::span(&result, 1));
        const QString name = path(u"list.kv"_s);
        ASSERT_TRUE(saveListFile(name, ListFormat::Archive, rows).ok);
        m_dialogs.openName = name;
        trigger(CmdFileOpen);
        // Not exactly two: after pasteRow() the load adds to a row already there, which makes
        // three.
        ASSERT_GE(table().count(), 2);
    }
    void pasteRow() { table().appendProxy(u"198.51.100.7"_s, u"3128"_s); }
    // Needs a row 0, as deleteRow() does, so in a case it must come after a step that adds one.
    void resultArrives()
    {
        CheckResult works;
        works.status = CheckStatus::Works;
        const RowResult result { table().rowId(0), works };
        table().setResults(std::span(&result, 1));
    }
    void deleteRow() { table().deleteRow(0); }
    // Changes the list only if a row has timed out, which here is the second row from openList().
    void clearTimeouts() { trigger(CmdFilterClearTimeout); }
    void save()
    {
        m_dialogs.saveName = path(u"saved.kv"_s);
        trigger(CmdFileSave);
    }
};

struct ChangeCase {
    const char *name;
    // Run from left to right; with no steps the window is closed as it was created.
    std::vector<void (UnsavedChangesTest::*)()> steps;
    bool asks;
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChangeTest : public UnsavedChangesTest, public ::testing::WithParamInterface<ChangeCase> { };

TEST_P(ChangeTest, ClosingAsksOnlyAfterAChangeNoFileHas)
{
    const ChangeCase &c = GetParam();
    for (const auto step : c.steps)
        (this->*step)();
    // With Cancel, a question keeps the window open. One flag therefore settles all three checks:
    // asked, not closed, still visible.
    m_messages.saveAnswer = SaveAnswer::Cancel;
    const bool closed = m_frame->close();
    EXPECT_EQ(m_messages.saveQuestions, c.asks ? QStringList { kSaveQuestion } : QStringList {});
    EXPECT_EQ(closed, !c.asks);
    EXPECT_EQ(m_frame->isVisible(), c.asks);
}

using T = UnsavedChangesTest;
// The question is due when the table holds something no file has. A load into the empty table
// leaves only rows from the file, but after pasteRow() the same load still leaves the pasted row
// unsaved. A save settles a change, until the next result arrives.
const ChangeCase kChanges[] = {
    { "nothing", {}, false },
    { "a load into the empty table", { &T::openList }, false },
    { "a load added to rows", { &T::pasteRow, &T::openList }, true },
    { "a pasted row", { &T::pasteRow }, true },
    { "a result after a load", { &T::openList, &T::resultArrives }, true },
    { "a deleted row", { &T::openList, &T::deleteRow }, true },
    { "clearing the time-outs", { &T::openList, &T::clearTimeouts }, true },
    { "a save after the change", { &T::pasteRow, &T::save }, false },
    { "a result after the save", { &T::pasteRow, &T::save, &T::resultArrives }, true },
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangeTest, ::testing::ValuesIn(kChanges));

struct AnswerCase {
    const char *name;
    SaveAnswer answer;
    const char *saveAs; // the name the save dialog gives, relative to the test folder
    bool closes;
    bool written;
    bool warns;
};

void PrintTo(const AnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

class AnswerTest : public UnsavedChangesTest, public ::testing::WithParamInterface<AnswerCase> { };

TEST_P(AnswerTest, TheAnswerDecidesWhetherTheWindowCloses)
{
    const AnswerCase &c = GetParam();
    // Puts a row in the table that no file has, so every case is sure to be asked.
    pasteRow();
    m_messages.saveAnswer = c.answer;
    // A null saveAs becomes an empty name, which stands for a cancelled dialog.
    m_dialogs.saveName = c.saveAs ? path(QString::fromUtf8(c.saveAs)) : QString();
    EXPECT_EQ(m_frame->close(), c.closes);
    EXPECT_EQ(m_messages.saveQuestions, QStringList { kSaveQuestion });
    // Only Save may open the dialog. The discard and cancel cases carry a name as well, so a save
    // made by mistake would leave out.kv behind.
    EXPECT_EQ(m_dialogs.saves, c.answer == SaveAnswer::Save ? 1 : 0);
    EXPECT_EQ(QFile::exists(path(u"out.kv"_s)), c.written);
    EXPECT_EQ(m_messages.warnings.size(), c.warns ? 1 : 0);
    if (!c.closes) {
        // Still holding the change: the next close asks again.
        m_messages.saveAnswer = SaveAnswer::Discard;
        // Discard lets the window close this time, and the second question brings the count from 1
        // to 2.
        EXPECT_TRUE(m_frame->close());
        EXPECT_EQ(m_messages.saveQuestions.size(), 2);
    }
}

// Answering Save closes the window only if the file is written: a cancelled dialog or a failed
// save keeps it open, and only the failure warns.
const AnswerCase kAnswers[] = {
    { "save", SaveAnswer::Save, "out.kv", true, true, false },
    { "save, then cancel the dialog", SaveAnswer::Save, nullptr, false, false, false },
    { "save into a missing folder", SaveAnswer::Save, "missing/out.kv", false, false, true },
    { "discard", SaveAnswer::Discard, "out.kv", true, false, false },
    { "cancel", SaveAnswer::Cancel, "out.kv", false, false, false },
};

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest, ::testing::ValuesIn(kAnswers));

} // namespace
} // namespace korvel::test
