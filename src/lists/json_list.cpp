#include "lists/json_list.h"

#include "lists/list_io.h"
#include "lists/list_row.h"
#include "lists/proxy_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace korvel::JsonList {

namespace {

constexpr qsizetype kMaxLineBytes = 1 << 20;
constexpr double kMaxNumber = 999'999'999;
const QLatin1StringView kProtocolTimes = "protocol_ms"_L1;

// In UTF-8 a C1 control character is C2 80 to C2 9F.
bool startsC1Control(QByteArrayView text, qsizetype at)
{
    return uchar(text[at]) == 0xC2 && at + 1 < text.size() && uchar(text[at + 1]) >= 0x80
        && uchar(text[at + 1]) < 0xA0;
}

bool needsEscape(QByteArrayView text, qsizetype at)
{
    const uchar c = uchar(text[at]);
    return c == '"' || c == '\\' || c < 0x20 || c == 0x7F || startsC1Control(text, at);
}

// Quotes and backslashes escaped, and control characters as \u00XX, so that no cell can break
// the line or drive a terminal.
void appendString(QByteArray &out, const QString &text)
{
    if (text.isEmpty()) {
        out.append("\"\"");
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    qsizetype run = 0;
    for (qsizetype at = 0; at < utf8.size(); ++at) {
        if (!needsEscape(utf8, at))
            continue;
        out.append(QByteArrayView(utf8).sliced(run, at - run));
        const uchar c = uchar(utf8[at]);
        if (c == '"' || c == '\\') {
            out.append('\\').append(char(c));
        } else {
            const uchar code = c == 0xC2 ? uchar(utf8[++at]) : c;
            out.append("\\u00").append(QByteArray::number(code, 16).rightJustified(2, '0'));
        }
        run = at + 1;
    }
    out.append(QByteArrayView(utf8).sliced(run)).append('"');
}

void appendNumber(QByteArray &out, std::optional<int> number)
{
    out.append(number ? QByteArray::number(*number) : QByteArray("null"));
}

void appendKey(QByteArray &out, QLatin1StringView key)
{
    if (!out.endsWith('{'))
        out.append(',');
    out.append('"').append(key.data(), key.size()).append("\":");
}

void appendProtocols(QByteArray &out, ProtocolSet protocols)
{
    out.append('[');
    for (const Protocol protocol : kAllProtocols) {
        if (!protocols.contains(protocol))
            continue;
        if (!out.endsWith('['))
            out.append(',');
        out.append('"').append(protocolName(protocol).toLatin1()).append('"');
    }
    out.append(']');
}

void appendTimes(QByteArray &out, const ListRow &row)
{
    out.append('{');
    for (const Protocol protocol : kAllProtocols) {
        const std::optional<int> ms = row.protocolMs[size_t(protocol)];
        if (!ms)
            continue;
        if (!out.endsWith('{'))
            out.append(',');
        out.append('"').append(protocolName(protocol).toLatin1()).append("\":");
        out.append(QByteArray::number(*ms));
    }
    out.append('}');
}

bool isPassField(ListField field)
{
    return field >= ListField::Passes && field <= ListField::PassesRewritten;
}

// The pass-through check's items as an array of names; null for all three when the check found
// nothing, so that "none passed" and "not checked" read apart.
void appendPassItems(QByteArray &out, const ListRow &row, ListField field)
{
    if (row.passes.isEmpty() && row.passesStripped.isEmpty() && row.passesRewritten.isEmpty()) {
        out.append("null");
        return;
    }
    const QString &names = *textField(row, field);
    out.append('[');
    for (const QStringView name : QStringView(names).split(u',', Qt::SkipEmptyParts)) {
        if (!out.endsWith('['))
            out.append(',');
        out.append('"').append(name.toLatin1()).append('"');
    }
    out.append(']');
}

void appendField(QByteArray &out, const ListRow &row, ListField field)
{
    if (field == ListField::HttpMs) {
        appendKey(out, kProtocolTimes);
        appendTimes(out, row);
        return;
    }
    if (field > ListField::HttpMs && field <= ListField::Socks5Ms)
        return;
    appendKey(out, listFieldName(field));
    if (isPassField(field)) {
        appendPassItems(out, row, field);
        return;
    }
    // An object by name, as it stands.
    if (field == ListField::Targets) {
        out.append(row.targets.isEmpty() ? QByteArray("{}") : row.targets.toUtf8());
        return;
    }
    // No judge, or no answer from it: the anonymity is not known, which JSON says with null.
    if (field == ListField::Anonymity && row.anonymity.isEmpty())
        out.append("null");
    else if (const QString *text = textField(row, field))
        appendString(out, *text);
    else if (const std::optional<int> *number = numberField(row, field))
        appendNumber(out, *number);
    else if (field == ListField::Protocols)
        appendProtocols(out, row.protocols);
    else
        out.append(row.bracketed ? "true" : "false");
}

// A whole number that fits the fields, or null.
bool numberFrom(const QJsonValue &value, std::optional<int> &number)
{
    number.reset();
    if (value.isNull())
        return true;
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d < 0 || d > kMaxNumber || std::floor(d) != d)
        return false;
    number = int(d);
    return true;
}

bool textFrom(const QJsonValue &value, ListField field, QString &text)
{
    if (value.isString() || value.isNull()) {
        text = value.toString();
        return true;
    }
    // A port is often written as a number.
    std::optional<int> port;
    if (field != ListField::Port || !numberFrom(value, port))
        return false;
    text = QString::number(*port);
    return true;
}

bool protocolsFrom(const QJsonValue &value, ProtocolSet &protocols)
{
    if (value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue name : value.toArray()) {
        const std::optional<Protocol> protocol = protocolFromName(name.toString());
        if (!name.isString() || !protocol)
            return false;
        protocols.insert(*protocol);
    }
    return true;
}

bool timesFrom(const QJsonValue &value, ListRow &row)
{
    if (value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject times = value.toObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
        const std::optional<Protocol> protocol = protocolFromName(it.key());
        if (!protocol || !numberFrom(it.value(), row.protocolMs[size_t(*protocol)]))
            return false;
    }
    return true;
}

// An array of names, joined with commas for the row; recordOf() reads the names.
bool passItemsFrom(const QJsonValue &value, QString &names)
{
    if (value.isNull())
        return true;
    if (!value.isArray())
        return false;
    QStringList list;
    for (const QJsonValue name : value.toArray()) {
        if (!name.isString() || name.toString().isEmpty() || name.toString().contains(u','))
            return false;
        list.append(name.toString());
    }
    names = list.join(u',');
    return true;
}

bool fieldFrom(const QJsonValue &value, ListField field, ListRow &row)
{
    if (field == ListField::Targets) {
        if (!value.isObject() && !value.isNull())
            return false;
        const QJsonObject targets = value.toObject();
        row.targets = targets.isEmpty()
            ? QString()
            : QString::fromUtf8(QJsonDocument(targets).toJson(QJsonDocument::Compact));
        return true;
    }
    if (isPassField(field))
        return passItemsFrom(value, *textField(row, field));
    if (QString *text = textField(row, field))
        return textFrom(value, field, *text);
    if (std::optional<int> *number = numberField(row, field))
        return numberFrom(value, *number);
    if (field == ListField::Protocols)
        return protocolsFrom(value, row.protocols);
    row.bracketed = value.toBool();
    return value.isBool() || value.isNull();
}

class Reader {
public:
    Reader(QIODevice &device, ProxyList &list) : m_lines(device, kMaxLineBytes), m_rows(list) { }

    IoResult run()
    {
        while (m_failure.ok) {
            const std::optional<QByteArrayView> line = m_lines.next();
            if (!line)
                break;
            take(*line);
        }
        if (m_lines.failure() && m_failure.ok)
            m_failure = *m_lines.failure();
        IoResult result = m_failure;
        result.rows = m_rows.added();
        return result;
    }

private:
    void take(QByteArrayView line)
    {
        if (m_lines.lineNumber() == 1)
            line = withoutByteOrderMark(line);
        if (line.trimmed().isEmpty())
            return;
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            m_failure = IoResult::failure(IoError::NotAnObject).atLine(m_lines.lineNumber());
            return;
        }
        std::optional<ProxyRecord> record = recordFrom(document.object());
        if (record)
            m_rows.add(std::move(*record));
    }

    std::optional<ProxyRecord> recordFrom(const QJsonObject &object)
    {
        ListRow row;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1StringView(kProtocolTimes)) {
                if (!timesFrom(it.value(), row))
                    return failed(badValue(m_lines.lineNumber(), kProtocolTimes, false));
                continue;
            }
            const std::optional<ListField> field = listFieldNamed(it.key());
            if (field && !fieldFrom(it.value(), *field, row))
                return failed(badFieldValue(m_lines.lineNumber(), *field));
        }
        ListField bad = ListField::Address;
        std::optional<ProxyRecord> record = recordOf(std::move(row), bad);
        if (!record)
            return failed(badFieldValue(m_lines.lineNumber(), bad));
        return record;
    }

    std::nullopt_t failed(const IoResult &failure)
    {
        m_failure = failure;
        return std::nullopt;
    }

    LineReader m_lines;
    RowAppender m_rows;
    IoResult m_failure;
};

} // namespace

void appendRow(QByteArray &out, const ProxyRecord &record)
{
    const ListRow row = listRowOf(record);
    out.append('{');
    for (int field = 0; field < kListFieldCount; ++field)
        appendField(out, row, ListField(field));
    out.append("}\n");
}

IoResult importFrom(QIODevice &device, ProxyList &list)
{
    return readRecords<Reader>(device, list);
}

IoResult exportTo(QIODevice &device, const ProxyList &list)
{
    return writeRecords(device, list, nullptr, appendRow);
}

} // namespace korvel::JsonList
