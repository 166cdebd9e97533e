#include "sample_database.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel {
namespace {

using test::DatabaseFiles;
using test::IpdbWriter;

using HeaderEdit = std::function<void(QJsonObject &)>;

QByteArray sampleWith(const HeaderEdit &edit)
{
    return test::sampleWriter().build(edit).bytes;
}

// Every cause names the file, so the user knows which one to replace.
void expectRefused(
    DatabaseFiles &files, const QByteArray &bytes, const QString &cause, const std::string &label)
{
    const QString path = files.write(bytes);
    QString error;
    EXPECT_FALSE(LocationDatabase::open(path, &error)) << label;
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path)))
        << label << ": " << error.toStdString();
    EXPECT_TRUE(error.contains(cause)) << label << ": " << error.toStdString();
}

TEST(LocationDatabaseDamage, TruncatedAnywhereIsRefused)
{
    DatabaseFiles files;
    const QByteArray whole = test::sampleWriter().build().bytes;
    for (qsizetype length = 0; length < whole.size(); ++length) {
        QString error;
        EXPECT_FALSE(files.open(whole.first(length), &error)) << "cut at " << length;
        EXPECT_FALSE(error.isEmpty()) << "cut at " << length;
    }
}

TEST(LocationDatabaseDamage, AnExtraByteIsRefused)
{
    DatabaseFiles files;
    expectRefused(files, test::sampleWriter().build().bytes + '\0', u"文件大小与文件头不符"_s,
        "one byte appended");
}

TEST(LocationDatabaseDamage, HeaderLengthThatDoesNotFit)
{
    DatabaseFiles files;
    const QByteArray whole = test::sampleWriter().build().bytes;
    for (const quint32 length : { quint32(0), quint32(whole.size() - 3), quint32(0xffffffff) }) {
        QByteArray bytes = whole;
        test::putBigEndian32(bytes, 0, length);
        expectRefused(files, bytes, u"文件头长度不对"_s, "header length " + std::to_string(length));
    }
    // A length that fits but cuts the JSON short.
    QByteArray shortened = whole;
    test::putBigEndian32(shortened, 0, quint32(whole.indexOf('}')));
    expectRefused(files, shortened, u"文件头不是有效的 JSON"_s, "header cut short");
}

TEST(LocationDatabaseDamage, ForeignFilesAreRefused)
{
    DatabaseFiles files;
    expectRefused(files, {}, u"文件太短"_s, "empty file");
    expectRefused(files, "PK\x03", u"文件太短"_s, "three bytes");
    expectRefused(
        files, QByteArray("\x89PNG\r\n\x1a\n").append(64, '\0'), u"文件头长度不对"_s, "image");
    expectRefused(files, QByteArray("\0\0\0\x02[]", 6) + QByteArray(16, '\0'),
        u"文件头不是有效的 JSON"_s, "JSON array");
    expectRefused(files, QByteArray("\0\0\0\x0a{\"a\":1} xx", 14), u"文件头不是有效的 JSON"_s,
        "text after the JSON");
}

TEST(LocationDatabaseDamage, HeadersThatDoNotMatchTheFile)
{
    struct HeaderCase {
        const char *label;
        HeaderEdit edit;
        QString cause;
    };
    const auto set = [](const char *key, const QJsonValue &value) {
        return [key, value](QJsonObject &header) { header[QString::fromLatin1(key)] = value; };
    };
    const auto grow = [](const char *key, qint64 delta) {
        return [key, delta](QJsonObject &header) {
            QJsonValueRef value = header[QString::fromLatin1(key)];
            value = value.toInteger() + delta;
        };
    };
    const QString sizes = u"文件大小与文件头不符"_s;
    const QString nodes = u"节点数与文件大小不符"_s;
    const HeaderCase cases[] = {
        { "total size one more", grow("total_size", 1), sizes },
        { "total size one less", grow("total_size", -1), sizes },
        { "total size missing", [](QJsonObject &h) { h.remove(u"total_size"_s); }, sizes },
        { "total size a text", set("total_size", u"123"_s), sizes },
        { "total size past 64 bits", set("total_size", 18446744073709551616.0), sizes },
        { "node count far too big", grow("node_count", 1000000), nodes },
        { "node count beyond 32 bits", set("node_count", 1e12), nodes },
        { "node count zero", set("node_count", 0), nodes },
        { "node count negative", set("node_count", -1), nodes },
        { "node count fractional", set("node_count", 2.5), nodes },
        { "node count missing", [](QJsonObject &h) { h.remove(u"node_count"_s); }, nodes },
        { "no IP version", set("ip_version", 0), u"IP 版本"_s },
        { "no fields", set("fields", QJsonArray {}), u"字段表"_s },
        { "fields not a list", set("fields", u"country_name"_s), u"字段表"_s },
        { "no Chinese", set("languages", QJsonObject { { u"EN"_s, 0 } }), u"中文（CN）"_s },
        { "Chinese offset a text", set("languages", QJsonObject { { u"CN"_s, u"0"_s } }),
            u"中文（CN）"_s },
        { "no isp field",
            set("fields", QJsonArray { u"country_name"_s, u"region_name"_s, u"city_name"_s }),
            u"isp_domain"_s },
        { "no country field",
            set("fields", QJsonArray { u"region_name"_s, u"city_name"_s, u"isp_domain"_s }),
            u"country_name"_s },
    };
    DatabaseFiles files;
    for (const HeaderCase &c : cases)
        expectRefused(files, sampleWith(c.edit), c.cause, c.label);
}

TEST(LocationDatabaseDamage, PathsThatAreNoDatabase)
{
    DatabaseFiles files;
    const QString missing = QDir(QFileInfo(files.write("x")).absolutePath()).filePath(u"none"_s);
    QString error;
    EXPECT_FALSE(LocationDatabase::open(missing, &error));
    EXPECT_TRUE(error.contains(u"文件不存在"_s)) << error.toStdString();
    EXPECT_FALSE(LocationDatabase::open(QFileInfo(missing).absolutePath(), &error));
    EXPECT_TRUE(error.contains(u"不是普通文件"_s)) << error.toStdString();
    EXPECT_FALSE(LocationDatabase::open(QString(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(LocationDatabase::open(u"/dev/zero"_s, nullptr));
}

// Damage inside the records or the trie spoils only the lookups that reach it.
class DamagedRecordTest : public ::testing::Test {
protected:
    std::shared_ptr<const LocationDatabase> openWith(
        const QByteArray &record, std::optional<quint16> declaredLength = std::nullopt)
    {
        IpdbWriter writer = test::sampleWriter();
        writer.addRaw(u"1.2.3.0/24"_s, record, declaredLength);
        QString error;
        auto database = m_files.open(writer.build().bytes, &error);
        EXPECT_TRUE(database) << error.toStdString();
        return database;
    }

    void expectOnlyDamagedFails(
        const std::shared_ptr<const LocationDatabase> &database, const std::string &label)
    {
        ASSERT_TRUE(database) << label;
        EXPECT_EQ(database->damageNotice(), QString()) << label;
        EXPECT_EQ(database->lookup(u"1.2.3.4"_s), std::nullopt) << label;
        EXPECT_EQ(database->lookup(u"1.2.3.5"_s), std::nullopt) << label;
        EXPECT_EQ(database->lookup(u"202.96.128.86"_s), test::kGuangzhou) << label;
        EXPECT_EQ(database->damagedLookups(), 2u) << label;
        EXPECT_TRUE(database->damageNotice().contains(QDir::toNativeSeparators(database->path())))
            << label;
    }

    DatabaseFiles m_files;
};

TEST_F(DamagedRecordTest, RecordRunningPastTheEnd)
{
    // The damaged record is the last one, so its stated length reaches past the file's end.
    const QByteArray record = test::values(test::kGuangzhou).join(u'\t').toUtf8();
    expectOnlyDamagedFails(openWith(record, quint16(record.size() + 1)), "one byte too long");
    expectOnlyDamagedFails(openWith(record, 0xffff), "longest length");
}

TEST_F(DamagedRecordTest, BadUtf8)
{
    const QByteArray tail = "\t\t\t\t\t\t\t";
    const std::pair<const char *, QByteArray> cases[] = {
        { "stray continuation byte", "\x80" + tail },
        { "invalid byte", "\xff\xfe" + tail },
        { "overlong slash", "\xc0\xaf" + tail },
        { "surrogate", "\xed\xa0\x80" + tail },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80" + tail },
        { "cut short at the end", tail + "\xe4\xb8" },
    };
    for (const auto &[label, record] : cases)
        expectOnlyDamagedFails(openWith(record), label);
}

TEST_F(DamagedRecordTest, TooFewColumns)
{
    expectOnlyDamagedFails(openWith("中国\t广东\t广州"), "three columns of eight");
}

TEST_F(DamagedRecordTest, RecordOfEmptyValuesIsFound)
{
    IpdbWriter writer;
    writer.setFields({ u"country_name"_s, u"region_name"_s, u"city_name"_s, u"isp_domain"_s });
    writer.addRaw(u"1.2.3.0/24"_s, "\t\t\t");
    const auto database = m_files.open(writer.build().bytes);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->lookup(u"1.2.3.4"_s), Location {});
}

// Rewrites every trie slot holding one value, leaving the header valid.
QByteArray withTrieValue(const IpdbWriter::Image &image, quint32 from, quint32 to)
{
    QByteArray bytes = image.bytes;
    for (qsizetype at = image.trieOffset; at < image.recordsOffset; at += 4) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        if ((quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]) == from)
            test::putBigEndian32(bytes, at, to);
    }
    return bytes;
}

TEST_F(DamagedRecordTest, TriePointingOutside)
{
    IpdbWriter writer = test::sampleWriter();
    writer.add(u"1.2.3.0/24"_s, test::values(test::kLan));
    const IpdbWriter::Image image = writer.build();
    const quint32 pointer = image.recordPointers.back();
    const quint32 recordsSize = quint32(image.bytes.size() - image.recordsOffset);
    const quint32 end = image.nodeCount + recordsSize;
    const std::pair<const char *, quint32> cases[] = {
        { "at the end", end },
        { "length prefix half outside", end - 1 },
        { "far away", 0xfffffff0 },
        { "largest value", 0xffffffff },
    };
    for (const auto &[label, target] : cases)
        expectOnlyDamagedFails(m_files.open(withTrieValue(image, pointer, target)), label);
}

TEST_F(DamagedRecordTest, TrieLoopEndsWhenTheBitsRunOut)
{
    const IpdbWriter::Image image = test::sampleWriter().build();
    // Every "no data" slot leads back to the root: an unknown address cycles through the trie
    // until its bits are used up, while the ranges still reach their records.
    expectOnlyDamagedFails(m_files.open(withTrieValue(image, image.nodeCount, 0)), "cycles");
}

// Random bytes over the trie and the records: whatever opens must answer every address, found or
// not, without reading outside the file (the sanitizer builds check that).
TEST(LocationDatabaseDamage, RandomDamageIsSurvived)
{
    const IpdbWriter::Image image = test::sampleWriter().build();
    const QStringList addresses { u"202.96.128.86"_s, u"10.1.2.3"_s, u"10.200.0.1"_s,
        u"127.0.0.1"_s, u"255.255.255.255"_s, u"0.0.0.0"_s, u"1.2.3.4"_s, u"::1"_s,
        u"2001:db8:1::5"_s, u"2001:db8:7::"_s, u"ffff::"_s };
    std::mt19937 random(6);
    std::uniform_int_distribution<qsizetype> offset(image.trieOffset, image.bytes.size() - 1);
    DatabaseFiles files;
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = image.bytes;
        for (int flip = 0; flip < 1 + round % 8; ++flip)
            bytes[offset(random)] = char(random());
        const auto database = files.open(bytes);
        if (!database)
            continue;
        ++opened;
        for (const QString &address : addresses)
            database->lookup(address);
    }
    EXPECT_EQ(opened, 300);
}

} // namespace
} // namespace korvel
