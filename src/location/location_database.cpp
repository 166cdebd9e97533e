#include "location/location_database.h"

#include "location/utf8.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel {

namespace {

LocationError fault(LocationFault fault, const QString &detail = {})
{
    return LocationError { fault, {}, detail };
}

constexpr qsizetype kLengthPrefix = 4;
// A node is two big-endian 32-bit values: where bit 0 leads, then where bit 1 leads.
constexpr quint64 kNodeSize = 8;
constexpr int kV4MappedBits = 96;
// ::ffff:0:0/96 is 80 zero bits, then 16 one bits.
constexpr int kV4MappedZeroBits = 80;
constexpr auto kLanguage = "CN";
// In the order of Location's members: m_columns and the values in record() share these positions,
// so reordering one alone would mix up the fields.
constexpr std::array<const char *, 4> kRequiredFields { "country_name", "region_name", "city_name",
    "isp_domain" };
constexpr auto kFileName = "qqwry.ipdb";

quint32 readBigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint16 readBigEndian16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

struct JsonTree {
    cJSON *root;
    ~JsonTree() { cJSON_Delete(root); }
};

// Beyond this a double no longer holds every integer, and the conversion could overflow.
constexpr quint64 kLargestExactInteger = quint64(1) << 53;

// A JSON number that is a whole value in [0, max], as an integer.
std::optional<quint64> wholeNumber(const cJSON *item, quint64 max)
{
    max = std::min(max, kLargestExactInteger);
    if (!cJSON_IsNumber(item))
        return std::nullopt;
    const double value = item->valuedouble;
    // Written as a negation so that NaN is refused too; floor() rules out fractions such as 1.5.
    if (!(value >= 0) || value > double(max) || std::floor(value) != value)
        return std::nullopt;
    return quint64(value);
}

// Null for a missing key or a null object, so nested calls need no check in between.
cJSON *member(const cJSON *object, const char *key)
{
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// The JSON must fill the header to its end; only white space may follow it.
bool parsedToEnd(const char *end, const char *headerEnd)
{
    for (; end < headerEnd; ++end) {
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r')
            return false;
    }
    return true;
}

// The position of a name in a JSON array of texts, or -1.
qsizetype indexOf(const cJSON *array, const char *name)
{
    qsizetype index = 0;
    for (const cJSON *item = array->child; item; item = item->next, ++index) {
        if (cJSON_IsString(item) && qstrcmp(item->valuestring, name) == 0)
            return index;
    }
    return -1;
}

} // namespace

LocationDatabase::~LocationDatabase() = default;

std::shared_ptr<const LocationDatabase> LocationDatabase::open(
    const QString &path, LocationError *error)
{
    std::shared_ptr<LocationDatabase> database(new LocationDatabase);
    LocationError cause = database->load(path);
    if (cause.fault == LocationFault::None)
        return database;
    if (error) {
        *error = std::move(cause);
        error->path = path;
    }
    return nullptr;
}

LocationError LocationDatabase::load(const QString &path)
{
    if (path.isEmpty())
        return fault(LocationFault::NoPath);
    const QFileInfo info(path);
    if (!info.exists())
        return fault(LocationFault::FileMissing);
    if (!info.isFile())
        return fault(LocationFault::NotRegularFile);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return fault(LocationFault::CannotOpen, m_file.errorString());

    const qint64 size = m_file.size();
    if (size < kLengthPrefix)
        return fault(LocationFault::TooShort);
    // Mapped once for the program's life. Setup puts a new copy in place by renaming it over the
    // old one, so a running program goes on reading the complete file it opened.
    const uchar *file = m_file.map(0, size);
    if (!file)
        return fault(LocationFault::CannotMap, m_file.errorString());

    const quint64 headerLength = readBigEndian32(file);
    if (headerLength == 0 || headerLength > quint64(size - kLengthPrefix))
        return fault(LocationFault::BadHeaderLength);
    m_body = file + kLengthPrefix + headerLength;
    m_bodySize = quint64(size) - kLengthPrefix - headerLength;
    LocationError headerError = readHeader(reinterpret_cast<const char *>(file + kLengthPrefix),
        qsizetype(headerLength), qsizetype(m_bodySize));
    if (headerError.fault != LocationFault::None)
        return headerError;

    m_v4Root = 0;
    for (int bit = 0; bit < kV4MappedBits && m_v4Root < m_nodeCount; ++bit)
        m_v4Root = child(m_v4Root, bit < kV4MappedZeroBits ? 0 : 1);
    return {};
}

LocationError LocationDatabase::readHeader(const char *json, qsizetype length, qsizetype bodySize)
{
    // A copy ends in a NUL byte, so the parser can't run past the header even on a slip.
    const QByteArray text(json, length);
    const char *end = nullptr;
    const JsonTree header { cJSON_ParseWithLengthOpts(
        text.constData(), size_t(text.size()), &end, false) };
    if (!cJSON_IsObject(header.root) || !parsedToEnd(end, text.constData() + text.size()))
        return fault(LocationFault::HeaderNotJson);

    const std::optional<quint64> totalSize
        = wholeNumber(member(header.root, "total_size"), kLargestExactInteger);
    if (!totalSize || *totalSize != quint64(bodySize))
        return fault(LocationFault::SizeMismatch);

    const std::optional<quint64> nodeCount
        = wholeNumber(member(header.root, "node_count"), std::numeric_limits<quint32>::max() - 1);
    if (!nodeCount || *nodeCount == 0 || *nodeCount * kNodeSize > quint64(bodySize))
        return fault(LocationFault::NodeCountMismatch);
    m_nodeCount = quint32(*nodeCount);

    const std::optional<quint64> versions = wholeNumber(member(header.root, "ip_version"), 0xff);
    m_hasV4 = versions && (*versions & 0x1);
    m_hasV6 = versions && (*versions & 0x2);
    if (!m_hasV4 && !m_hasV6)
        return fault(LocationFault::NoIpVersion);

    const cJSON *fields = member(header.root, "fields");
    if (!cJSON_IsArray(fields) || cJSON_GetArraySize(fields) == 0)
        return fault(LocationFault::NoFieldList);

    const std::optional<quint64> languageOffset
        = wholeNumber(member(member(header.root, "languages"), kLanguage), 0xffff);
    if (!languageOffset)
        return fault(LocationFault::NoChineseData);
    m_minColumns = qsizetype(*languageOffset) + cJSON_GetArraySize(fields);

    for (size_t wanted = 0; wanted < kRequiredFields.size(); ++wanted) {
        const qsizetype column = indexOf(fields, kRequiredFields[wanted]);
        if (column < 0)
            return fault(LocationFault::MissingField, QString::fromLatin1(kRequiredFields[wanted]));
        m_columns[wanted] = qsizetype(*languageOffset) + column;
    }
    return {};
}

quint32 LocationDatabase::child(quint32 node, int bit) const
{
    // node < m_nodeCount, and open() checked that every node lies inside the body.
    return readBigEndian32(m_body + quint64(node) * kNodeSize + quint64(bit) * 4);
}

quint32 LocationDatabase::walk(quint32 node, const IpAddress &address, int firstBit) const
{
    // Bits count from the top of byte 0: bit 9 is byte 1 shifted right by 6. Testing node before
    // each step keeps child() within the trie, and a final value below m_nodeCount means the
    // address ran out of bits before the path ended.
    for (int bit = firstBit; bit < 128 && node < m_nodeCount; ++bit)
        node = child(node, (address.bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return node;
}

std::optional<Location> LocationDatabase::lookup(const IpAddress &address) const
{
    const bool v4 = address.isV4();
    // An address family the file doesn't cover is simply unknown, not damage, so it isn't counted.
    if (v4 ? !m_hasV4 : !m_hasV6)
        return std::nullopt;
    const quint32 found = v4 ? walk(m_v4Root, address, kV4MappedBits) : walk(0, address, 0);
    // m_nodeCount itself marks "no data"; larger values point into the records.
    if (found == m_nodeCount)
        return std::nullopt;
    // Still inside the trie once every bit is used: the trie is damaged, as is a bad record.
    std::optional<Location> location
        = found > m_nodeCount ? record(found) : std::optional<Location>();
    if (!location)
        m_damagedLookups.fetch_add(1, std::memory_order_relaxed);
    return location;
}

std::optional<Location> LocationDatabase::lookup(QStringView address) const
{
    const std::optional<IpAddress> parsed = parseIpLiteral(address);
    return parsed ? lookup(*parsed) : std::nullopt;
}

std::optional<Location> LocationDatabase::record(quint32 node) const
{
    // Record pointers count from the end of the trie, offset by the node count.
    const quint64 offset = quint64(node) - m_nodeCount + quint64(m_nodeCount) * kNodeSize;
    // The two length bytes must lie inside the body before they are read. With 100 nodes, a value
    // of 105 gives offset 5 + 800 = 805.
    if (offset + 2 > m_bodySize)
        return std::nullopt;
    const quint64 length = readBigEndian16(m_body + offset);
    if (offset + 2 + length > m_bodySize)
        return std::nullopt;
    const char *text = reinterpret_cast<const char *>(m_body + offset + 2);
    // Checked first because fromUtf8() would replace bad bytes silently instead of failing.
    if (!isValidUtf8(text, qsizetype(length)))
        return std::nullopt;

    std::array<QString, 4> values;
    qsizetype column = 0;
    qsizetype start = 0;
    const qsizetype last = m_columns.size() - 1;
    // The loop runs one step past the text to store the last column, which no tab ends; testing i
    // first keeps text[length] unread. For "a", a tab and "b", column 0 is stored at i = 1 and
    // column 1 at i = 3.
    for (qsizetype i = 0; i <= qsizetype(length); ++i) {
        if (i < qsizetype(length) && text[i] != '\t')
            continue;
        for (qsizetype wanted = 0; wanted <= last; ++wanted) {
            if (m_columns[wanted] == column)
                values[wanted] = QString::fromUtf8(text + start, i - start);
        }
        ++column;
        start = i + 1;
    }
    // Every language holds all fields; a shorter record is damaged.
    if (column < m_minColumns)
        return std::nullopt;
    return Location { values[0], values[1], values[2], values[3] };
}

QString defaultDatabasePath()
{
    const QString relative = QStringLiteral("korvel/") + QString::fromLatin1(kFileName);
    QStringList candidates;
    if (QCoreApplication::instance()) {
        candidates << QDir(QCoreApplication::applicationDirPath())
                          .filePath(QStringLiteral("../share/") + relative);
    }
    candidates << QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    const QString sourceCopy
        = QDir(QString::fromUtf8(KORVEL_SOURCE_DATA_DIR)).filePath(QString::fromLatin1(kFileName));
    candidates << sourceCopy;
    // The first existing file wins. locate() returns an empty text when it finds nothing, so empty
    // candidates are passed over.
    for (const QString &candidate : std::as_const(candidates)) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    // Returned even though no file is there, so that open() fails with a message that names this
    // path.
    return sourceCopy;
}

} // namespace korvel
