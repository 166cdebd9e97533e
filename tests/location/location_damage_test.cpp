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

// Every refusal names the file, so the user knows which one to replace.
void expectRefused(DatabaseFiles &files, const QByteArray &bytes, LocationFault fault,
    const std::string &label, const QString &detail = {})
{
    const QString path = files.write(bytes);
    LocationError error;
    EXPECT_FALSE(LocationDatabase::open(path, &error)) << label;
    EXPECT_EQ(error.path, path) << label;
    EXPECT_EQ(error.fault, fault) << label;
    if (!detail.isEmpty()) {
        EXPECT_EQ(error.detail, detail) << label;
    }
}

TEST(LocationDatabaseDamage, TruncatedAnywhereIsRefused)
{
    DatabaseFiles files;
    const QByteArray whole = test::sampleWriter().build().bytes;
    for (qsizetype length = 0; length < whole.size(); ++length) {
        LocationError error;
        EXPECT_FALSE(files.open(whole.first(length), &error)) << "cut at " << length;
        EXPECT_NE(error.fault, LocationFault::None) << "cut at " << length;
    }
}

TEST(LocationDatabaseDamage, AnExtraByteIsRefused)
{
    DatabaseFiles files;
    expectRefused(files, test::sampleWriter().build().bytes + '\0', LocationFault::SizeMismatch,
        "one byte appended");
}

TEST(LocationDatabaseDamage, HeaderLengthThatDoesNotFit)
{
    DatabaseFiles files;
    const QByteArray whole = test::sampleWriter().build().bytes;
    for (const quint32 length : { quint32(0), quint32(whole.size() - 3), quint32(0xffffffff) }) {
        QByteArray bytes = whole;
        test::putBigEndian32(bytes, 0, length);
        expectRefused(files, bytes, LocationFault::BadHeaderLength,
            "header length " + std::to_string(length));
    }
    // A length that fits but cuts the JSON short.
    QByteArray shortened = whole;
    test::putBigEndian32(shortened, 0, quint32(whole.indexOf('}')));
    expectRefused(files, shortened, LocationFault::HeaderNotJson, "header cut short");
}

TEST(LocationDatabaseDamage, ForeignFilesAreRefused)
{
    DatabaseFiles files;
    expectRefused(files, {}, LocationFault::TooShort, "empty file");
    expectRefused(files, "PK\x03", LocationFault::TooShort, "three bytes");
    expectRefused(files, QByteArray("\x89PNG\r\n\x1a\n").append(64, '\0'),
        LocationFault::BadHeaderLength, "image");
    expectRefused(files, QByteArray("\0\0\0\x02[]", 6) + QByteArray(16, '\0'),
        LocationFault::HeaderNotJson, "JSON array");
    expectRefused(files, QByteArray("\0\0\0\x0a{\"a\":1} xx", 14), LocationFault::HeaderNotJson,
        "text after the JSON");
}

TEST(LocationDatabaseDamage, HeadersThatDoNotMatchTheFile)
{
    struct HeaderCase {
        const char *label;
        HeaderEdit edit;
        LocationError expected;
    };
    const auto refused = [](LocationFault fault, const QString &detail = {}) {
        return LocationError { fault, {}, detail };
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
    const LocationError sizes = refused(LocationFault::SizeMismatch);
    const LocationError nodes = refused(LocationFault::NodeCountMismatch);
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
        { "no IP version", set("ip_version", 0), refused(LocationFault::NoIpVersion) },
        { "no fields", set("fields", QJsonArray {}), refused(LocationFault::NoFieldList) },
        { "fields not a list", set("fields", u"country_name"_s),
            refused(LocationFault::NoFieldList) },
        { "no Chinese", set("languages", QJsonObject { { u"EN"_s, 0 } }),
            refused(LocationFault::NoChineseData) },
        { "Chinese offset a text", set("languages", QJsonObject { { u"CN"_s, u"0"_s } }),
            refused(LocationFault::NoChineseData) },
        { "no isp field",
            set("fields", QJsonArray { u"country_name"_s, u"region_name"_s, u"city_name"_s }),
            refused(LocationFault::MissingField, u"isp_domain"_s) },
        { "no country field",
            set("fields", QJsonArray { u"region_name"_s, u"city_name"_s, u"isp_domain"_s }),
            refused(LocationFault::MissingField, u"country_name"_s) },
    };
    DatabaseFiles files;
    for (const HeaderCase &c : cases)
        expectRefused(files, sampleWith(c.edit), c.expected.fault, c.label, c.expected.detail);
}

TEST(LocationDatabaseDamage, PathsThatAreNoDatabase)
{
    DatabaseFiles files;
    const QString missing = QDir(QFileInfo(files.write("x")).absolutePath()).filePath(u"none"_s);
    LocationError error;
    EXPECT_FALSE(LocationDatabase::open(missing, &error));
    EXPECT_EQ(error.fault, LocationFault::FileMissing);
    EXPECT_FALSE(LocationDatabase::open(QFileInfo(missing).absolutePath(), &error));
    EXPECT_EQ(error.fault, LocationFault::NotRegularFile);
    EXPECT_FALSE(LocationDatabase::open(QString(), &error));
    EXPECT_EQ(error.fault, LocationFault::NoPath);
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
        LocationError error;
        auto database = m_files.open(writer.build().bytes, &error);
        EXPECT_TRUE(database) << int(error.fault);
        return database;
    }

    void expectOnlyDamagedFails(
        const std::shared_ptr<const LocationDatabase> &database, const std::string &label)
    {
        ASSERT_TRUE(database) << label;
        EXPECT_EQ(database->damagedLookups(), 0u) << label;
        EXPECT_EQ(database->lookup(u"1.2.3.4"_s), std::nullopt) << label;
        EXPECT_EQ(database->lookup(u"1.2.3.5"_s), std::nullopt) << label;
        EXPECT_EQ(database->lookup(u"202.96.128.86"_s), test::kGuangzhou) << label;
        EXPECT_EQ(database->damagedLookups(), 2u) << label;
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
