#include "lists/row_problem.h"

#include "lists/proxy_list.h"
#include "lists/text_list.h"
#include "location/host_name.h"
#include "location/ip_address.h"

#include <QSet>

#include <array>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// The line a row read in the plain form came from: with no colon in it the whole line is the
// port.
QString plainLineOf(const ProxyRecord &record)
{
    return record.address.isEmpty() ? record.port : record.address + u':' + record.port;
}

struct Mend {
    QString line;
    bool noteTaken = false;
    bool colonPut = false;
};

// A '#' at the start or after a space begins a note; one inside a field does not.
qsizetype noteStart(const QString &line)
{
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (line[at] == u'#' && (at == 0 || line[at - 1].isSpace()))
            return at;
    }
    return -1;
}

Mend mendOf(const QString &line)
{
    Mend mend;
    QString text = line.trimmed();
    if (const qsizetype note = noteStart(text); note > 0) {
        text = text.first(note).trimmed();
        mend.noteTaken = true;
    }
    const qsizetype colon = text.indexOf(u':');
    const QStringList words = text.simplified().split(u' ');
    if (colon < 0 && words.size() == 2) {
        text = words[0] + u':' + words[1];
        mend.colonPut = true;
    } else if (colon > 0 && !text.contains(u"://")) {
        text = text.first(colon).trimmed() + u':' + text.sliced(colon + 1).trimmed();
    }
    mend.line = text;
    return mend;
}

ProxyRecord recordOfText(const QString &line)
{
    return TextList::rowOfLine(line.toUtf8());
}

bool namesProxy(const ProxyRecord &record)
{
    return isValidProxyName(record.address, record.port);
}

// What keeps a row that no mend helps from naming a proxy.
RowProblem faultOf(const ProxyRecord &record)
{
    const QString address = record.address.trimmed();
    const QString port = record.port.trimmed();
    if (address.isEmpty())
        return isProxyPort(port) ? RowProblem::BadAddress : RowProblem::NoPort;
    if (!proxyHost(address))
        return RowProblem::BadAddress;
    return port.isEmpty() ? RowProblem::NoPort : RowProblem::BadPort;
}

RowProblem mendedProblem(const Mend &mend)
{
    if (mend.colonPut)
        return RowProblem::SpaceSeparated;
    return mend.noteTaken ? RowProblem::TrailingNote : RowProblem::Padded;
}

} // namespace

RowProblem rowProblemOf(const ProxyRecord &record)
{
    if (namesProxy(record))
        return RowProblem::None;
    if (!record.declaration().isPlain())
        return faultOf(record);
    const QString line = plainLineOf(record);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return RowProblem::Blank;
    if (trimmed.startsWith(u'#'))
        return RowProblem::Comment;
    const Mend mend = mendOf(line);
    const ProxyRecord mended = recordOfText(mend.line);
    if (namesProxy(mended))
        return mendedProblem(mend);
    // Two words that are no address and port ("just text") are a line without a port.
    return faultOf(mend.colonPut ? record : mended);
}

std::optional<ProxyRecord> mendedRecord(const ProxyRecord &record)
{
    if (!isMendable(rowProblemOf(record)))
        return std::nullopt;
    ProxyRecord mended = recordOfText(mendOf(plainLineOf(record)).line);
    mended.id = record.id;
    return mended;
}

QString duplicateKeyOf(const ProxyRecord &record)
{
    const ProxyDeclaration &declared = record.declaration();
    QString key;
    key.reserve(16 + record.address.size());
    key.append(QChar(char16_t(declared.kind())));
    // A part is led by its length, so that no two rows' parts run together alike; a line holds
    // under 64 KiB, so a length fits one character.
    const auto add = [&key](QStringView part) {
        key.append(QChar(char16_t(part.size())));
        key.append(part);
    };
    // An IP address by its bytes, so that every spelling of it is the same key.
    if (const std::optional<IpAddress> ip = parseIpLiteral(record.address)) {
        key.append(QChar(u'@'));
        for (size_t at = 0; at < ip->bytes.size(); at += 2)
            key.append(QChar(char16_t(ip->bytes[at] << 8 | ip->bytes[at + 1])));
    } else {
        add(record.address.toLower());
    }
    key.append(QChar(char16_t(isProxyPort(record.port) ? record.port.toInt() : 0)));
    if (!isProxyPort(record.port))
        add(record.port);
    if (declared.login) {
        add(declared.login->user);
        add(declared.login->password);
    }
    return key;
}

namespace {

// The key of a row with an IPv4 address, a port and no login, the most common row, packed into one
// number; such a row names a proxy. Nothing for any other row.
std::optional<quint64> numberKeyOf(const ProxyRecord &record)
{
    const ProxyDeclaration &declared = record.declaration();
    if (declared.login || !isProxyPort(record.port))
        return std::nullopt;
    const std::optional<IpAddress> ip = parseIpLiteral(record.address);
    if (!ip || !ip->isV4())
        return std::nullopt;
    const std::array<quint8, 16> &b = ip->bytes;
    const quint64 v4 = quint64(b[12]) << 24 | quint64(b[13]) << 16 | quint64(b[14]) << 8 | b[15];
    return quint64(declared.kind()) << 48 | v4 << 16 | quint64(record.port.toInt());
}

// Tells the rows that name a proxy named before: most by their number, the rest by their key.
class Repeats {
public:
    explicit Repeats(size_t rows) { m_numbers.reserve(qsizetype(rows)); }

    bool seenBefore(const ProxyRecord &record, std::optional<quint64> number)
    {
        if (number) {
            const qsizetype before = m_numbers.size();
            m_numbers.insert(*number);
            return m_numbers.size() == before;
        }
        QString key = duplicateKeyOf(record);
        if (m_keys.contains(key))
            return true;
        m_keys.insert(std::move(key));
        return false;
    }

private:
    QSet<quint64> m_numbers;
    QSet<QString> m_keys;
};

} // namespace

RowProblemCounts countRowProblems(const ProxyList &list)
{
    RowProblemCounts counts;
    counts.rows = list.count();
    Repeats repeats(size_t(list.count()));
    for (int row = 0; row < list.count(); ++row) {
        const ProxyRecord &record = *list.record(row);
        const std::optional<quint64> number = numberKeyOf(record);
        const RowProblem problem = number ? RowProblem::None : rowProblemOf(record);
        ++counts.byProblem[size_t(problem)];
        if (problem == RowProblem::None && repeats.seenBefore(record, number))
            ++counts.duplicates;
    }
    return counts;
}

LenientReading readLeniently(std::vector<ProxyRecord> &rows)
{
    LenientReading reading;
    reading.read.rows = int(rows.size());
    Repeats repeats(rows.size());
    size_t kept = 0;
    for (ProxyRecord &record : rows) {
        std::optional<quint64> number = numberKeyOf(record);
        const RowProblem problem = number ? RowProblem::None : rowProblemOf(record);
        ++reading.read.byProblem[size_t(problem)];
        if (isSkipped(problem))
            continue;
        if (isMendable(problem)) {
            record = *mendedRecord(record);
            number = numberKeyOf(record);
        }
        if (repeats.seenBefore(record, number)) {
            ++reading.read.duplicates;
            continue;
        }
        if (&rows[kept] != &record)
            rows[kept] = std::move(record);
        ++kept;
    }
    rows.erase(rows.begin() + qsizetype(kept), rows.end());
    reading.kept = int(kept);
    return reading;
}

} // namespace korvel
