/*
 * Replays the files of a corpus directory through the fuzz entry points as ordinary GoogleTest
 * cases, so no fuzzer is needed to run them. Each parameter pairs a directory name under
 * KORVEL_CORPUS_DIR with the target that gets the bytes of its files. A target reports a broken
 * rule by ending the process, so its return value is not looked at.
 */
#include "fuzz_targets.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Target = int (*)(const uint8_t *, size_t);

struct Corpus {
    const char *name;
    Target target;
};

void PrintTo(const Corpus &corpus, std::ostream *os)
{
    *os << corpus.name;
}

class FuzzReplay : public ::testing::TestWithParam<Corpus> { };

TEST_P(FuzzReplay, EveryCorpusFileRunsClean)
{
    const QString dir = QStringLiteral(KORVEL_CORPUS_DIR "/") + QString::fromUtf8(GetParam().name);
    int files = 0;
    for (QDirIterator it(dir, QDir::Files); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(file.fileName().toStdString());
        GetParam().target(
            reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        ++files;
    }
    // A missing directory gives the iterator nothing, so this count keeps a misnamed corpus from
    // passing unread.
    EXPECT_GT(files, 0) << "empty corpus " << dir.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzReplay,
    ::testing::Values(Corpus { "archive", korvel::fuzz::archiveLoad },
        Corpus { "text_list", korvel::fuzz::textListImport },
        Corpus { "csv_list", korvel::fuzz::csvImport },
        Corpus { "json_list", korvel::fuzz::jsonImport },
        Corpus { "location_db", korvel::fuzz::locationDatabase },
        Corpus { "lookup_reply", korvel::fuzz::lookupReply },
        Corpus { "proxy_name", korvel::fuzz::proxyName },
        Corpus { "pool_file", korvel::fuzz::poolFile }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
