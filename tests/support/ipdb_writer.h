#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace korvel::test {

// Builds small IPIP-format databases in memory, so that tests know every range and every byte.
// Ranges are prefixes ("202.96.128.0/18", "2001:db8::/32"); IPv4 ones go under ::ffff:0:0/96.
// A later, longer prefix carves its range out of an earlier, shorter one.
class IpdbWriter {
public:
    struct Image {
        QByteArray bytes;
        // File offsets: the JSON header, the first trie node, the first record byte.
        qsizetype headerOffset = 4;
        qsizetype trieOffset = 0;
        qsizetype recordsOffset = 0;
        quint32 nodeCount = 0;
        // The trie value that points at each record, in the order the records were added.
        std::vector<quint32> recordPointers;
    };

    IpdbWriter();

    void setFields(const QStringList &fields) { m_fields = fields; }
    QStringList fields() const { return m_fields; }

    // One value per field, in field order.
    void add(const QString &prefix, const QStringList &values);
    // A record given as its raw bytes, its length prefix optionally overstated.
    void addRaw(const QString &prefix, const QByteArray &record,
        std::optional<quint16> declaredLength = std::nullopt);

    // The header is built from the content; edit may change it before it is written.
    Image build(const std::function<void(QJsonObject &)> &edit = {}) const;

    static std::array<quint8, 16> parsePrefix(const QString &prefix, int *bits);

private:
    struct Entry {
        std::array<quint8, 16> address {};
        int bits = 0;
        QByteArray record;
        quint16 declaredLength = 0;
    };

    QStringList m_fields;
    std::vector<Entry> m_entries;
};

// Writes the bytes to a file; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);

// Overwrites a big-endian 32-bit value at a file offset.
void putBigEndian32(QByteArray &bytes, qsizetype offset, quint32 value);

} // namespace korvel::test
