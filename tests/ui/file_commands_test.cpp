#include "window_fixture.h"

#include "table/list_file.h"
#include "table/proxy_table.h"
#include "ui/commands.h"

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

// The bytes of an archive holding rows a.b.c.1 to a.b.c.n with a result in every cell.
QByteArray archiveOf(int rows)
{
    std::vector<ProxyRecord> records;
    for (int i = 1; i <= rows; ++i) {
        ProxyRecord &record = records.emplace_back();
        record.address = u"10.0.0.%1"_s.arg(i);
        record.port = u"80"_s;
        record.setResult(
            CheckResult { CheckStatus::Answered, i, 2 * i, { u"中国"_s, {}, {}, {} } });
    }
    ProxyTable table;
    table.appendRecords(std::move(records));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.kv"_s);
    EXPECT_TRUE(saveListFile(path, ListFormat::Archive, table).ok);
    return readAll(path);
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
            record.setResult(
                CheckResult { CheckStatus::Timeout, {}, {}, { {}, {}, u"北京"_s, {} } });
        }
        table().appendRecords(std::move(records));
    }
};

TEST_F(FileCommandsTest, RealDialogsOfferBothTypesAndSaveAsksBeforeOverwriting)
{
    QtFileDialogs real;
    for (const bool saving : { false, true }) {
        bool seen = false;
        onNextModal([&seen, saving](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->nameFilters(),
                (QStringList { u"代理文件 (*.kv)"_s, u"文本文件 (*.txt)"_s }));
            EXPECT_EQ(dialog->selectedNameFilter(), u"代理文件 (*.kv)"_s);
            EXPECT_EQ(
                dialog->acceptMode(), saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
            dialog->reject();
        });
        QString filter;
        const QString name
            = saving ? real.saveFileName(m_frame.get(), &filter) : real.openFileName(m_frame.get());
        EXPECT_TRUE(seen);
        EXPECT_TRUE(name.isEmpty());
    }
}

struct OpenCase {
    const char *name;
    bool archive; // what the file holds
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
    writeAll(file, c.archive ? archiveOf(3) : "10.0.0.7:3128\r\n10.0.0.8:80\r\n"_ba);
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
    if (c.archive) {
        EXPECT_EQ(table().cell(2, ColAddress), u"10.0.0.3"_s);
        EXPECT_EQ(table().cell(2, ColDelay), u"3 ms"_s);
    } else {
        EXPECT_EQ(table().cell(0, ColAddress), u"10.0.0.7"_s);
        EXPECT_EQ(table().cell(0, ColPort), u"3128"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(OpenNames, OpenByExtensionTest,
    ::testing::Values(OpenCase { "list.txt", false, 2 }, OpenCase { "list.TXT", false, 2 },
        OpenCase { "list.txtx", false, 2 }, OpenCase { "list.kv.txt", false, 2 },
        OpenCase { "list.kv", true, 3 }, OpenCase { "list.txt.kv", true, 3 },
        OpenCase { "data.ukv", true, 3 }, OpenCase { "list.KVX", true, 3 },
        OpenCase { "list", false, -1 }, OpenCase { "data.txt/list", false, -1 },
        OpenCase { "list.dat", false, -1 }, OpenCase { "list.", false, -1 }));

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
    ProxyTable direct;
    const IoResult cause = loadListFile(file, ListFormat::Archive, direct);
    ASSERT_FALSE(cause.ok);
    EXPECT_TRUE(message.contains(cause.error)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"2 行"_s)) << message.toStdString();
    ASSERT_EQ(table().count(), 2);
    EXPECT_EQ(table().cell(1, ColAddress), u"10.0.0.2"_s);
    // The table view shows them.
    EXPECT_EQ(m_frame->findChild<QAbstractItemView *>()->model()->rowCount(), 2);
}

struct SaveCase {
    const char *typed;
    bool textFilter; // the type entry selected in the dialog
    const char *written; // the file that must appear
    bool asText;
};

void PrintTo(const SaveCase &c, std::ostream *out)
{
    *out << c.typed << (c.textFilter ? " (text selected)" : " (archive selected)");
}

class SaveByExtensionTest : public FileCommandsTest,
                            public ::testing::WithParamInterface<SaveCase> { };

TEST_P(SaveByExtensionTest, WritesTheFormatOfTheNameOrOfTheSelectedType)
{
    const SaveCase &c = GetParam();
    fillTable(2);
    save(path(QString::fromUtf8(c.typed)), c.textFilter ? textFileFilter() : proxyFileFilter());
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(m_messages.questions.isEmpty());
    const QString written = path(QString::fromUtf8(c.written));
    const QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files, QStringList { QFileInfo(written).fileName() });

    ProxyTable back;
    ASSERT_TRUE(loadListFile(written, c.asText ? ListFormat::Text : ListFormat::Archive, back).ok);
    ASSERT_EQ(back.count(), 2);
    EXPECT_EQ(back.cell(1, ColAddress), u"192.0.2.2"_s);
    EXPECT_EQ(back.cell(1, ColPort), u"8080"_s);
    // Only the archive keeps the results.
    EXPECT_EQ(back.cell(1, ColDelay), c.asText ? QString() : u"响应超时"_s);
    if (c.asText) {
        EXPECT_EQ(readAll(written), "192.0.2.1:8080\r\n192.0.2.2:8080\r\n"_ba);
    }
}

INSTANTIATE_TEST_SUITE_P(SaveNames, SaveByExtensionTest,
    ::testing::Values(SaveCase { "out.txt", false, "out.txt", true },
        SaveCase { "out.TXT", false, "out.TXT", true },
        SaveCase { "out.kv", true, "out.kv", false },
        SaveCase { "out.txt.kv", true, "out.txt.kv", false },
        SaveCase { "out.ukv", false, "out.ukv", false },
        // A name without a known extension gets the selected type's.
        SaveCase { "out", true, "out.txt", true }, SaveCase { "out", false, "out.kv", false },
        SaveCase { "out.dat", true, "out.dat.txt", true },
        SaveCase { "out.", false, "out.kv", false }));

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
    ProxyTable back;
    EXPECT_TRUE(loadListFile(existing, ListFormat::Archive, back).ok);
    EXPECT_EQ(back.count(), 1);
    EXPECT_TRUE(m_messages.warnings.isEmpty());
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

} // namespace
} // namespace korvel::test
