#include "window_fixture.h"

#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/row_text.h"
#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/io_messages.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <csignal>
#include <ostream>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The bytes of a list of the format holding rows a.b.c.1 to a.b.c.n with a result in every cell.
QByteArray listOf(ListFormat format, int rows)
{
    std::vector<ProxyRecord> records;
    for (int i = 1; i <= rows; ++i) {
        ProxyRecord &record = records.emplace_back();
        record.address = u"10.0.0.%1"_s.arg(i);
        record.port = u"80"_s;
        CheckResult answered;
        answered.status = CheckStatus::Answered;
        answered.delayMs = i;
        answered.responseMs = 2 * i;
        answered.location.country = u"中国"_s;
        record.setResult(answered);
    }
    ProxyList table;
    table.appendRecords(std::move(records));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a."_s + extensionFor(format));
    EXPECT_TRUE(saveListFile(path, format, table).ok);
    return readAll(path);
}

QByteArray archiveOf(int rows)
{
    return listOf(ListFormat::Archive, rows);
}

const QStringList kSaveFilters { u"代理文件 (*.kv)"_s, u"文本文件 (*.txt)"_s, u"CSV 文件 (*.csv)"_s,
    u"JSON 行 (*.json *.jsonl)"_s };
const QStringList kOpenFilters
    = QStringList { u"所有支持的文件 (*.txt *.kv *.csv *.json *.jsonl)"_s } + kSaveFilters
    + QStringList { u"代理池 (*.sqlite)"_s, u"所有文件 (*)"_s };

QString filterOf(ListFormat format)
{
    switch (format) {
    case ListFormat::Text:
        return textFileFilter();
    case ListFormat::Csv:
        return csvFileFilter();
    case ListFormat::Json:
        return jsonFileFilter();
    default:
        return proxyFileFilter();
    }
}

class FileCommandsTest : public WindowTest {
protected:
    void open(const QString &path)
    {
        m_dialogs.openName = path;
        trigger(CmdFileOpen);
    }
    void save(const QString &path, const QString &filter = proxyFileFilter())
    {
        m_dialogs.saveName = path;
        m_dialogs.filter = filter;
        trigger(CmdFileSave);
    }
    void fillTable(int rows)
    {
        std::vector<ProxyRecord> records;
        for (int i = 1; i <= rows; ++i) {
            ProxyRecord &record = records.emplace_back();
            record.address = u"192.0.2.%1"_s.arg(i);
            record.port = u"8080"_s;
            CheckResult timedOut;
            timedOut.status = CheckStatus::Timeout;
            timedOut.location.city = u"北京"_s;
            record.setResult(timedOut);
        }
        table().appendRecords(std::move(records));
    }
};

TEST_F(FileCommandsTest, RealDialogsOfferEveryTypeStartInTheFolderAndSaveAsksBeforeOverwriting)
{
    QtFileDialogs real;
    const QString folder = path(u"lists"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const bool saving : { false, true }) {
        bool seen = false;
        onNextModal([&seen, saving, &folder](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->nameFilters(), saving ? kSaveFilters : kOpenFilters);
            EXPECT_EQ(dialog->selectedNameFilter(),
                saving ? u"代理文件 (*.kv)"_s
                       : u"所有支持的文件 (*.txt *.kv *.csv *.json *.jsonl)"_s);
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder).canonicalPath());
            EXPECT_EQ(
                dialog->acceptMode(), saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
            dialog->reject();
        });
        QString filter;
        const QString name = saving ? real.saveFileName(m_frame.get(), folder, &filter)
                                    : real.openFileName(m_frame.get(), folder);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(name.isEmpty());
    }
}

TEST_F(FileCommandsTest, DialogsStartInTheFolderOfTheLastFileAlsoInTheNextWindow)
{
    writeAll(path(u"in/a.kv"_s), archiveOf(2));
    open(path(u"in/a.kv"_s));
    save(path(u"out/b.txt"_s), textFileFilter());
    // A cancelled dialog leaves the folder as it was.
    save(QString());
    recreateWindow();
    open(QString());
    EXPECT_EQ(m_dialogs.folders,
        (QStringList { QString(), path(u"in"_s), path(u"out"_s), path(u"out"_s) }));
    EXPECT_EQ(m_settings->settings().value(u"Window/LastFolder"_s).toString(), path(u"out"_s));
    for (const QString &key : m_settings->settings().allKeys()) {
        EXPECT_FALSE(key.startsWith(u"SETTING/"_s) || key.startsWith(u"SERVER/"_s))
            << key.toStdString();
    }
}

struct OpenCase {
    const char *name;
    ListFormat holds;
    int rows; // rows read, -1 when the type is refused
};

void PrintTo(const OpenCase &c, std::ostream *out)
{
    *out << c.name;
}

class OpenByExtensionTest : public FileCommandsTest,
                            public ::testing::WithParamInterface<OpenCase> { };

TEST_P(OpenByExtensionTest, ReadsTheFormatTheExtensionNames)
{
    const OpenCase &c = GetParam();
    const QString file = path(QString::fromUtf8(c.name));
    writeAll(file,
        c.holds == ListFormat::Text ? "10.0.0.7:3128\r\n10.0.0.8:80\r\n"_ba : listOf(c.holds, 3));
    open(file);
    if (c.rows < 0) {
        EXPECT_EQ(table().count(), 0);
        ASSERT_EQ(m_messages.warnings.size(), 1);
        EXPECT_TRUE(m_messages.warnings[0].contains(QDir::toNativeSeparators(file)));
        EXPECT_TRUE(m_messages.warnings[0].contains(u"不支持的文件类型"_s));
        return;
    }
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
    ASSERT_EQ(table().count(), c.rows);
    if (c.holds != ListFormat::Text) {
        EXPECT_EQ(table().cell(2, ColAddress), u"10.0.0.3"_s);
        EXPECT_EQ(table().cell(2, ColDelay), u"3 ms"_s);
    } else {
        EXPECT_EQ(table().cell(0, ColAddress), u"10.0.0.7"_s);
        EXPECT_EQ(table().cell(0, ColPort), u"3128"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(OpenNames, OpenByExtensionTest,
    ::testing::Values(OpenCase { "list.txt", ListFormat::Text, 2 },
        OpenCase { "list.TXT", ListFormat::Text, 2 }, OpenCase { "list.txtx", ListFormat::Text, 2 },
        OpenCase { "list.kv.txt", ListFormat::Text, 2 },
        OpenCase { "list.kv", ListFormat::Archive, 3 },
        OpenCase { "list.txt.kv", ListFormat::Archive, 3 },
        OpenCase { "data.ukv", ListFormat::Archive, 3 },
        OpenCase { "list.KVX", ListFormat::Archive, 3 },
        OpenCase { "list.csv", ListFormat::Csv, 3 }, OpenCase { "data.kv.CSV", ListFormat::Csv, 3 },
        OpenCase { "list.json", ListFormat::Json, 3 },
        OpenCase { "list.jsonl", ListFormat::Json, 3 }, OpenCase { "list", ListFormat::Text, -1 },
        OpenCase { "data.txt/list", ListFormat::Text, -1 },
        OpenCase { "list.dat", ListFormat::Text, -1 }, OpenCase { "list.", ListFormat::Text, -1 }));

TEST_F(FileCommandsTest, OpenAppendsToTheRowsAlreadyThere)
{
    fillTable(2);
    const QString file = path(u"more.txt"_s);
    writeAll(file, "10.0.0.9:81\n"_ba);
    open(file);
    ASSERT_EQ(table().count(), 3);
    EXPECT_EQ(table().cell(2, ColAddress), u"10.0.0.9"_s);
}

TEST_F(FileCommandsTest, CancelledDialogsDoNothing)
{
    fillTable(1);
    open(QString());
    save(QString());
    EXPECT_EQ(m_dialogs.opens, 1);
    EXPECT_EQ(m_dialogs.saves, 1);
    EXPECT_EQ(table().count(), 1);
    EXPECT_TRUE(m_messages.warnings.isEmpty());
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileCommandsTest, AFileThatCannotBeOpenedIsReportedWithItsNameAndCause)
{
    const struct {
        QString file;
        QString cause;
    } cases[] = {
        { path(u"missing.txt"_s), u"文件不存在"_s },
        { path(u"folder.kv"_s), u"文件夹"_s },
    };
    QDir().mkpath(path(u"folder.kv"_s));
    for (const auto &c : cases) {
        m_messages.warnings.clear();
        open(c.file);
        ASSERT_EQ(m_messages.warnings.size(), 1) << c.file.toStdString();
        EXPECT_TRUE(m_messages.warnings[0].contains(QDir::toNativeSeparators(c.file)));
        EXPECT_TRUE(m_messages.warnings[0].contains(c.cause))
            << m_messages.warnings[0].toStdString();
        EXPECT_EQ(table().count(), 0);
    }
}

TEST_F(FileCommandsTest, ADamagedArchiveKeepsTheRowsReadBeforeTheDamage)
{
    const QByteArray whole = archiveOf(3);
    const QString file = path(u"damaged.kv"_s);
    // Cut inside the third row's strings.
    writeAll(file, whole.first(whole.size() - 6));
    open(file);
    ASSERT_EQ(m_messages.warnings.size(), 1);
    const QString message = m_messages.warnings[0];
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(file))) << message.toStdString();
    ProxyList direct;
    const IoResult cause = loadListFile(file, ListFormat::Archive, direct);
    ASSERT_FALSE(cause.ok);
    EXPECT_TRUE(message.contains(ioErrorText(cause))) << message.toStdString();
    EXPECT_TRUE(message.contains(u"2 行"_s)) << message.toStdString();
    ASSERT_EQ(table().count(), 2);
    EXPECT_EQ(table().cell(1, ColAddress), u"10.0.0.2"_s);
    // The table view shows them.
    EXPECT_EQ(m_frame->findChild<QAbstractItemView *>()->model()->rowCount(), 2);
}

struct SaveCase {
    const char *typed;
    ListFormat selected; // the type entry selected in the dialog
    const char *written; // the file that must appear
    ListFormat format;
};

void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << c.typed << " (" << filterOf(c.selected).toStdString() << " selected)";
}

class SaveByExtensionTest : public FileCommandsTest,
                            public ::testing::WithParamInterface<SaveCase> { };

TEST_P(SaveByExtensionTest, WritesTheFormatOfTheNameOrOfTheSelectedType)
{
    const SaveCase &c = GetParam();
    fillTable(2);
    save(path(QString::fromUtf8(c.typed)), filterOf(c.selected));
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(m_messages.questions.isEmpty());
    const QString written = path(QString::fromUtf8(c.written));
    const QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files, QStringList { QFileInfo(written).fileName() });

    const bool asText = c.format == ListFormat::Text;
    ProxyList back;
    ASSERT_TRUE(loadListFile(written, c.format, back).ok);
    ASSERT_EQ(back.count(), 2);
    EXPECT_EQ(archiveCell(back[1], CellAddress), u"192.0.2.2"_s);
    EXPECT_EQ(archiveCell(back[1], CellPort), u"8080"_s);
    // Only a text list leaves the results out.
    EXPECT_EQ(archiveCell(back[1], CellDelay), asText ? QString() : u"响应超时"_s);
    if (asText) {
        EXPECT_EQ(readAll(written), "192.0.2.1:8080\r\n192.0.2.2:8080\r\n"_ba);
    }
}

INSTANTIATE_TEST_SUITE_P(SaveNames, SaveByExtensionTest,
    ::testing::Values(SaveCase { "out.txt", ListFormat::Archive, "out.txt", ListFormat::Text },
        SaveCase { "out.TXT", ListFormat::Archive, "out.TXT", ListFormat::Text },
        SaveCase { "out.kv", ListFormat::Text, "out.kv", ListFormat::Archive },
        SaveCase { "out.txt.kv", ListFormat::Text, "out.txt.kv", ListFormat::Archive },
        SaveCase { "out.ukv", ListFormat::Archive, "out.ukv", ListFormat::Archive },
        SaveCase { "out.csv", ListFormat::Json, "out.csv", ListFormat::Csv },
        SaveCase { "out.json", ListFormat::Text, "out.json", ListFormat::Json },
        SaveCase { "out.JSONL", ListFormat::Archive, "out.JSONL", ListFormat::Json },
        // A name without a known extension gets the selected type's.
        SaveCase { "out", ListFormat::Text, "out.txt", ListFormat::Text },
        SaveCase { "out", ListFormat::Archive, "out.kv", ListFormat::Archive },
        SaveCase { "out", ListFormat::Csv, "out.csv", ListFormat::Csv },
        SaveCase { "out", ListFormat::Json, "out.jsonl", ListFormat::Json },
        SaveCase { "out.dat", ListFormat::Text, "out.dat.txt", ListFormat::Text },
        SaveCase { "out.", ListFormat::Archive, "out.kv", ListFormat::Archive }));

TEST_F(FileCommandsTest, AddedExtensionAsksBeforeReplacingAnExistingFile)
{
    fillTable(1);
    const QString existing = path(u"out.kv"_s);
    writeAll(existing, "old"_ba);

    m_messages.answer = false;
    save(path(u"out"_s));
    ASSERT_EQ(m_messages.questions.size(), 1);
    EXPECT_TRUE(m_messages.questions[0].contains(QDir::toNativeSeparators(existing)));
    EXPECT_EQ(readAll(existing), "old"_ba);

    m_messages.answer = true;
    save(path(u"out"_s));
    EXPECT_EQ(m_messages.questions.size(), 2);
    ProxyList back;
    EXPECT_TRUE(loadListFile(existing, ListFormat::Archive, back).ok);
    EXPECT_EQ(back.count(), 1);
    EXPECT_TRUE(m_messages.warnings.isEmpty());
}

// Rows a check left behind, read from lines with schemes and logins.
class SaveLossTest : public FileCommandsTest {
protected:
    void SetUp() override
    {
        FileCommandsTest::SetUp();
        writeAll(path(u"in.txt"_s), kLines);
        open(path(u"in.txt"_s));
        const RowResult works[] = { { table().rowId(0), worked() } };
        table().setResults(works);
    }
    static CheckResult worked()
    {
        CheckResult result;
        result.status = CheckStatus::Works;
        result.delayMs = 40;
        result.protocols = { Protocol::Socks5 };
        return result;
    }

    const QByteArray kLines = "socks5://user:pass@10.0.0.1:1080\r\n10.0.0.2:3128:u:p\r\n"_ba;
};

TEST_F(SaveLossTest, AnArchiveThatWouldLoseSchemesLoginsAndStatusesAsksFirst)
{
    const QString file = path(u"out.kv"_s);
    writeAll(file, "old"_ba);
    m_messages.answer = false;
    save(file);
    ASSERT_EQ(m_messages.questions.size(), 1);
    EXPECT_EQ(
        m_messages.questions[0], u"表格存档只保存六列，方案、登录和状态将会丢失。仍然保存吗？"_s);
    EXPECT_EQ(readAll(file), "old"_ba);

    m_messages.answer = true;
    save(file);
    EXPECT_EQ(m_messages.questions.size(), 2);
    ProxyList back;
    ASSERT_TRUE(loadListFile(file, ListFormat::Archive, back).ok);
    ASSERT_EQ(back.count(), 2);
    EXPECT_EQ(archiveCell(back[0], CellDelay), u"40 ms"_s);
    EXPECT_TRUE(m_messages.warnings.isEmpty());
}

TEST_F(SaveLossTest, OtherFormatsKeepWhatTheyHoldWithoutAsking)
{
    save(path(u"out.txt"_s));
    EXPECT_EQ(readAll(path(u"out.txt"_s)), kLines);
    for (const QString &name : { u"out.csv"_s, u"out.jsonl"_s }) {
        save(path(name));
        ProxyList back;
        ASSERT_TRUE(loadListFile(path(name), formatForPath(name), back).ok);
        ASSERT_EQ(back.count(), 2);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(back.record(row)->declaration(), table().record(row)->declaration());
            EXPECT_EQ(back.record(row)->result(), table().record(row)->result());
        }
    }
    EXPECT_TRUE(m_messages.questions.isEmpty());
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
}

TEST_F(FileCommandsTest, SaveIntoAMissingFolderIsReported)
{
    fillTable(1);
    const QString file = path(u"nowhere/out.txt"_s);
    save(file);
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings[0].contains(QDir::toNativeSeparators(file)));
    EXPECT_TRUE(m_messages.warnings[0].contains(u"文件夹不存在"_s))
        << m_messages.warnings[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Stands in for a full disk: the process may not write files beyond a few kilobytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(FileCommandsTest, AFailedSaveLeavesTheOldFileAsItWas)
{
    fillTable(2000);
    for (const char *name : { "full.kv", "full.txt" }) {
        const QString file = path(QString::fromUtf8(name));
        writeAll(file, "the old contents"_ba);
        m_messages.warnings.clear();
        {
            const FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            save(file);
        }
        ASSERT_EQ(m_messages.warnings.size(), 1) << name;
        EXPECT_TRUE(m_messages.warnings[0].contains(QDir::toNativeSeparators(file)));
        EXPECT_TRUE(m_messages.warnings[0].contains(u"原有的文件保持不变"_s));
        EXPECT_EQ(readAll(file), "the old contents"_ba);
        // No temporary file is left behind.
        EXPECT_EQ(
            QDir(m_dir.path()).entryList(QDir::Files).filter(QString::fromUtf8(name)).size(), 1);
    }
    EXPECT_EQ(table().count(), 2000);
}

TEST_F(FileCommandsTest, TheTitleNamesTheFileAndMarksChangesItHasNot)
{
    EXPECT_EQ(m_frame->windowTitle(), u"Korvel"_s);
    writeAll(path(u"list.txt"_s), "10.0.0.1:80\r\n10.0.0.2:80\r\n");
    open(path(u"list.txt"_s));
    EXPECT_EQ(m_frame->windowTitle(), u"list.txt — Korvel"_s);
    table().appendProxy(u"10.0.0.3"_s, u"80"_s);
    EXPECT_EQ(m_frame->windowTitle(), u"list.txt* — Korvel"_s);
    save(path(u"list.txt"_s), textFileFilter());
    EXPECT_EQ(m_frame->windowTitle(), u"list.txt — Korvel"_s);
    save(path(u"other.csv"_s), csvFileFilter());
    EXPECT_EQ(m_frame->windowTitle(), u"other.csv — Korvel"_s);
    // Rows read into rows of another file come from no one file.
    open(path(u"list.txt"_s));
    EXPECT_EQ(m_frame->windowTitle(), u"未命名* — Korvel"_s);
    trigger(CmdFileNew);
    EXPECT_EQ(m_frame->windowTitle(), u"Korvel"_s);
    table().appendProxy(u"10.0.0.9"_s, u"80"_s);
    EXPECT_EQ(m_frame->windowTitle(), u"未命名* — Korvel"_s);
}

TEST_F(FileCommandsTest, SaveStartsOnTheFileTheRowsCameFromInItsFormat)
{
    for (const ListFormat format :
        { ListFormat::Text, ListFormat::Archive, ListFormat::Csv, ListFormat::Json }) {
        SCOPED_TRACE(extensionFor(format).toStdString());
        m_dialogs.saveName.clear();
        trigger(CmdFileNew);
        const QString file = path(u"lists/checked."_s + extensionFor(format));
        writeAll(file, listOf(format, 2));
        open(file);
        trigger(CmdFileSave);
        EXPECT_EQ(m_dialogs.folders.last(), path(u"lists"_s));
        EXPECT_EQ(m_dialogs.saveStartNames.last(), QFileInfo(file).fileName());
        EXPECT_EQ(m_dialogs.saveStartFilters.last(), filterOf(format));
    }
}

TEST_F(FileCommandsTest, WithNoFileSaveOffersTheArchiveOnlyWhenItKeepsEverything)
{
    const std::pair<const char *, QString> cases[] = {
        { "10.0.0.1:80\n", proxyFileFilter() },
        // A scheme and a login, which the archive's six columns lose.
        { "socks5://user:pass@10.0.0.1:1080\n", csvFileFilter() },
    };
    for (const auto &[lines, filter] : cases) {
        SCOPED_TRACE(lines);
        trigger(CmdFileNew);
        appendProxyLines(QByteArray(lines), table());
        trigger(CmdFileSave);
        EXPECT_TRUE(m_dialogs.saveStartNames.last().isEmpty());
        EXPECT_EQ(m_dialogs.saveStartFilters.last(), filter);
    }
}

TEST_F(FileCommandsTest, NewAsksToSaveUnsavedChangesFirst)
{
    table().appendProxy(u"10.0.0.1"_s, u"80"_s);
    m_messages.saveAnswer = SaveAnswer::Cancel;
    trigger(CmdFileNew);
    EXPECT_EQ(m_messages.saveQuestions, QStringList { u"是否保存对列表的更改?"_s });
    EXPECT_EQ(table().count(), 1);

    // Saved first, then emptied.
    m_messages.saveAnswer = SaveAnswer::Save;
    m_dialogs.saveName = path(u"kept.txt"_s);
    m_dialogs.filter = textFileFilter();
    trigger(CmdFileNew);
    EXPECT_EQ(readAll(path(u"kept.txt"_s)), "10.0.0.1:80\r\n");
    EXPECT_EQ(table().count(), 0);
    EXPECT_FALSE(action(CmdEditUndo)->isEnabled());

    // Nothing to save: no question.
    trigger(CmdFileNew);
    EXPECT_EQ(m_messages.saveQuestions.size(), 2);

    table().appendProxy(u"10.0.0.2"_s, u"80"_s);
    m_messages.saveAnswer = SaveAnswer::Discard;
    trigger(CmdFileNew);
    EXPECT_EQ(table().count(), 0);
    EXPECT_FALSE(QFile::exists(path(u"kept.txt.kv"_s)));
}

} // namespace
} // namespace korvel::test
