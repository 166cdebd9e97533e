// Sources read into rows: list files of every format, lists at URLs on 127.0.0.1, and what a
// source that fails gives.
#include "list_server.h"
#include "served_lists.h"
#include "sources/read_source.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <fcntl.h>
#include <unistd.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Joins address and port with a colon and keeps the records' order, so the result compares
// directly with the list the bytes were made from. No records give an empty list.
QStringList rowsOf(const std::vector<ProxyRecord> &records)
{
    QStringList rows;
    for (const ProxyRecord &record : records)
        rows.append(record.address + u':' + record.port);
    return rows;
}

// gtest builds a new fixture object for each test, so each one has its own temporary folder and
// its own server, with nothing left from the test before.
class ReadSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A proxy variable set on the machine could send the fetches off loopback. They are
        // removed before the first fixture object exists, as its server starts a thread.
        for (const char *name :
            { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
    }

    // The QFile closes, and so flushes, when it goes out of scope at the return, so whoever opens
    // the path sees the whole content.
    QString writeFile(const QString &name, const std::string &bytes) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    QTemporaryDir folder;
    ListServer server;
    const QStringList rows { u"127.0.0.1:8080"_s, u"127.0.0.2:3128"_s, u"127.0.0.3:1080"_s };
};

// A file and a URL of each name read in the format their extension names, a text list when it
// names none.
TEST_F(ReadSourceTest, AFileOrAUrlIsReadInTheFormatItsNameSays)
{
    struct Case {
        const char *name;
        ListFormat format;
    };
    const Case cases[] = { { "list.txt", ListFormat::Text }, { "list.kv", ListFormat::Archive },
        { "list.csv", ListFormat::Csv }, { "list.jsonl", ListFormat::Json },
        { "proxies", ListFormat::Text } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file and the URL give the same bytes, so a difference between the two results comes
        // from how the source is read.
        const std::string bytes = listBytes(c.format, rows);
        const SourceRead file = readSource(writeFile(QString::fromLatin1(c.name), bytes));
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(rowsOf(file.rows), rows);
        const std::string path = std::string("/") + c.name;
        server.serve(path, { 200, bytes, {}, true });
        const SourceRead url = readSource(server.url(path));
        ASSERT_TRUE(url.ok);
        EXPECT_EQ(rowsOf(url.rows), rows);
    }
}

TEST_F(ReadSourceTest, ADashIsStandardInputReadAsATextList)
{
    // The .csv name must not matter: readSource sees only "-" and descriptor 0, so the text list
    // has to be read as text.
    const QString path = writeFile(u"in.csv"_s, listBytes(ListFormat::Text, rows));
    // Kept so that standard input can be put back before the result is checked; a failed check
    // then leaves later tests their own input.
    const int saved = ::dup(STDIN_FILENO);
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(file, 0);
    ::dup2(file, STDIN_FILENO);
    ::close(file);
    const SourceRead read = readSource(u"-"_s);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(rowsOf(read.rows), rows);
}

TEST_F(ReadSourceTest, ASourceThatFailsSaysWhyAndKeepsTheRowsReadBefore)
{
    // No download is tried for a local path, so the file error is set and the fetch failure stays
    // None.
    const SourceRead missing = readSource(folder.filePath(u"missing.txt"_s));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.failure.error, IoError::FileMissing);
    EXPECT_EQ(missing.download.failure, FetchFailure::None);
    EXPECT_TRUE(missing.rows.empty());

    server.serve("/gone.txt", { 404, "", {}, true });
    const SourceRead gone = readSource(server.url("/gone.txt"));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.download.failure, FetchFailure::HttpStatus);
    EXPECT_EQ(gone.download.httpStatus, 404);

    // One line of 70 * 1024 = 71680 characters makes the read fail, but the row before it must
    // still be in the result.
    const std::string longLine(70 * 1024, 'x');
    const SourceRead cut
        = readSource(writeFile(u"cut.txt"_s, "127.0.0.1:8080\n" + longLine + "\n"));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(rowsOf(cut.rows), QStringList { u"127.0.0.1:8080"_s });
}

TEST_F(ReadSourceTest, AnAbortEndsADownloadMidway)
{
    // Set once the head and the first row are sent, so that the abort falls in the middle of the
    // download and not before it.
    std::promise<void> halfSent;
    server.route("/slow.txt", [&halfSent](Connection &connection, const SeenRequest &) {
        // The head promises 100000 bytes and only the 15 of one row follow, so the client goes on
        // waiting until the abort.
        const std::string head = listReplyBytes({ 200, {}, "Content-Length: 100000\r\n", false });
        connection.send(head + "127.0.0.1:8080\n");
        halfSent.set_value();
        connection.waitForClose(30s);
    });
    AbortSignal abort;
    // readSource blocks until the download ends, so it runs on a second thread while this one
    // triggers the abort.
    auto reading = std::async(
        std::launch::async, [&] { return readSource(server.url("/slow.txt"), &abort); });
    halfSent.get_future().wait();
    abort.trigger();
    const SourceRead read = reading.get();
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.download.failure, FetchFailure::Cancelled);
    // Unlike the cut file above, an aborted download gives no rows, although a whole one had been
    // sent.
    EXPECT_TRUE(read.rows.empty());
}

} // namespace
