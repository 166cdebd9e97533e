/*
 * Builds the database image in two stages. Adding a range parses its prefix and queues it with its
 * record; build then inserts the queue in order into a new trie, lays out the records to learn
 * their pointers, and writes the trie with those pointers in place. The result is a big-endian
 * header length, the JSON header, the trie and the records. Build changes no member, so one writer
 * can give several images with different header edits.
 */
#include "ipdb_writer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace korvel::test {

namespace {

// A trie slot: nothing, another node, or a record.
struct Slot {
    enum Kind { Empty, Node, Record } kind = Empty;
    // An index into the node list for Node, into m_entries for Record; unused for Empty.
    quint32 value = 0;
};

using Node = std::array<Slot, 2>;

// Counts from the top bit of the first byte: bit 10 is in byte 1, shifted right by 5.
int bitAt(const std::array<quint8, 16> &address, int bit)
{
    return (address[bit / 8] >> (7 - bit % 8)) & 1;
}

// Records already below the node stay, so a shorter prefix added after a longer one takes just the
// gaps around it.
void fillEmpty(std::vector<Node> &nodes, quint32 node, quint32 record)
{
    for (Slot &slot : nodes[node]) {
        if (slot.kind == Slot::Node)
            fillEmpty(nodes, slot.value, record);
        else if (slot.kind == Slot::Empty)
            slot = { Slot::Record, record };
    }
}

// Walks the first bits - 1 bits, adding nodes on the way, and uses the last bit to pick the slot.
// Needs bits >= 1; a one-bit prefix sets a slot of the root directly.
void insert(
    std::vector<Node> &nodes, const std::array<quint8, 16> &address, int bits, quint32 record)
{
    quint32 node = 0;
    for (int bit = 0; bit < bits - 1; ++bit) {
        // A copy, since push_back below may move the nodes and leave a reference dangling.
        Slot slot = nodes[node][bitAt(address, bit)];
        if (slot.kind != Slot::Node) {
            const quint32 added = quint32(nodes.size());
            // A shorter range already here keeps the part of it that this one doesn't cover.
            nodes.push_back({ slot, slot });
            nodes[node][bitAt(address, bit)] = { Slot::Node, added };
            slot = { Slot::Node, added };
        }
        node = slot.value;
    }
    Slot &last = nodes[node][bitAt(address, bits - 1)];
    if (last.kind == Slot::Node)
        fillEmpty(nodes, last.value, record);
    else
        last = { Slot::Record, record };
}

void appendBigEndian32(QByteArray &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
}

} // namespace

IpdbWriter::IpdbWriter()
    : m_fields { QStringLiteral("country_name"), QStringLiteral("region_name"),
          QStringLiteral("city_name"), QStringLiteral("district_name"),
          QStringLiteral("owner_domain"), QStringLiteral("isp_domain"),
          QStringLiteral("country_code"), QStringLiteral("continent_code") }
{
}

std::array<quint8, 16> IpdbWriter::parsePrefix(const QString &prefix, int *bits)
{
    const QStringList parts = prefix.split(u'/');
    const QByteArray text = parts.value(0).toLatin1();
    std::array<quint8, 16> address {};
    in_addr v4 {};
    bool ok = false;
    *bits = parts.value(1).toInt(&ok);
    ok = ok && parts.size() == 2;
    if (ok && inet_pton(AF_INET, text.constData(), &v4) == 1) {
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, &v4, 4);
        *bits += 96;
    } else if (!ok || inet_pton(AF_INET6, text.constData(), address.data()) != 1) {
        throw std::invalid_argument("bad prefix");
    }
    // Checked after the IPv4 shift, so an IPv4 /33 arrives here as 129 and is refused.
    if (*bits < 1 || *bits > 128)
        throw std::invalid_argument("bad prefix length");
    return address;
}

void IpdbWriter::add(const QString &prefix, const QStringList &values)
{
    addRaw(prefix, values.join(u'\t').toUtf8());
}

void IpdbWriter::addRaw(
    const QString &prefix, const QByteArray &record, std::optional<quint16> declaredLength)
{
    Entry entry;
    // Parsed before anything is queued, so a bad prefix throws with m_entries unchanged.
    entry.address = parsePrefix(prefix, &entry.bits);
    entry.record = record;
    entry.declaredLength = declaredLength.value_or(quint16(record.size()));
    m_entries.push_back(std::move(entry));
}

IpdbWriter::Image IpdbWriter::build(const std::function<void(QJsonObject &)> &edit) const
{
    // The root exists even without entries, which makes the node count at least 1.
    std::vector<Node> nodes(1);
    for (size_t i = 0; i < m_entries.size(); ++i)
        insert(nodes, m_entries[i].address, m_entries[i].bits, quint32(i));

    Image image;
    image.nodeCount = quint32(nodes.size());
    // The records start with one node that leads nowhere, as the "no data" value points there.
    QByteArray records;
    appendBigEndian32(records, image.nodeCount);
    appendBigEndian32(records, image.nodeCount);
    for (const Entry &entry : m_entries) {
        // Values below nodeCount are nodes, nodeCount itself means no data, and larger ones are
        // records. With 3 nodes the first pointer is 3 + 8 = 11; after a 10-byte record and its 2
        // length bytes the next is 23.
        image.recordPointers.push_back(image.nodeCount + quint32(records.size()));
        records.append(char(entry.declaredLength >> 8));
        records.append(char(entry.declaredLength & 0xff));
        records.append(entry.record);
    }

    QByteArray trie;
    for (const Node &node : nodes) {
        for (const Slot &slot : node) {
            switch (slot.kind) {
            case Slot::Empty:
                appendBigEndian32(trie, image.nodeCount);
                break;
            case Slot::Node:
                appendBigEndian32(trie, slot.value);
                break;
            case Slot::Record:
                appendBigEndian32(trie, image.recordPointers[slot.value]);
                break;
            }
        }
    }

    QJsonObject header {
        { QStringLiteral("build"), 1789565555 },
        { QStringLiteral("ip_version"), 3 },
        { QStringLiteral("languages"), QJsonObject { { QStringLiteral("CN"), 0 } } },
        { QStringLiteral("fields"), QJsonArray::fromStringList(m_fields) },
        { QStringLiteral("node_count"), qint64(image.nodeCount) },
        { QStringLiteral("total_size"), qint64(trie.size() + records.size()) },
    };
    // Runs after the sizes are filled in, so it can override them; the length prefix is taken from
    // the edited JSON.
    if (edit)
        edit(header);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);

    appendBigEndian32(image.bytes, quint32(json.size()));
    image.bytes.append(json);
    image.trieOffset = image.bytes.size();
    image.bytes.append(trie);
    image.recordsOffset = image.bytes.size();
    image.bytes.append(records);
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush brings out errors that a buffered write hides.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

// The four bytes must already be in the array.
void putBigEndian32(QByteArray &bytes, qsizetype offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (24 - 8 * i));
}

} // namespace korvel::test
