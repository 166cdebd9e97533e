#include "lists/csv_list.h"

#include "lists/list_io.h"
#include "lists/list_row.h"
#include "lists/proxy_list.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvel::CsvList {

namespace {

// A record may span lines inside quotes; all of them together hold no more than this.
constexpr qsizetype kMaxRecordBytes = 1 << 20;
constexpr int kMaxNumberDigits = 9;

// A spreadsheet runs a cell that starts like a formula; the apostrophe makes it text.
bool startsAFormula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Also a text that itself starts with the apostrophe that reading would take off.
bool needsApostrophe(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    if (startsAFormula(text[0]))
        return true;
    return text.size() > 1 && text[0] == '\'' && (startsAFormula(text[1]) || text[1] == '\'');
}

void appendCell(QByteArray &out, const QString &text)
{
    if (text.isEmpty())
        return;
    QByteArray cell = text.toUtf8();
    if (needsApostrophe(cell))
        cell.prepend('\'');
    const bool quoted = std::any_of(cell.begin(), cell.end(),
        [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    if (!quoted) {
        out.append(cell);
        return;
    }
    out.append('"').append(cell.replace("\"", "\"\"")).append('"');
}

QString fieldText(const ListRow &row, ListField field)
{
    if (const QString *text = textField(row, field))
        return *text;
    if (const std::optional<int> *number = numberField(row, field))
        return number->has_value() ? QString::number(**number) : QString();
    if (field == ListField::Protocols)
        return protocolNames(row.protocols);
    return row.bracketed ? u"true"_s : u"false"_s;
}

// The cells of one record, unquoted, as bytes; or why the record is no CSV.
struct Cells {
    std::vector<QByteArray> cells;
    IoError problem = IoError::None;
};

// The apostrophe the writer put before a cell that starts like a formula.
QByteArray withoutApostrophe(QByteArray cell)
{
    if (cell.size() > 1 && cell[0] == '\'' && (startsAFormula(cell[1]) || cell[1] == '\''))
        cell.remove(0, 1);
    return cell;
}

// A quoted cell from just after its opening quote; `at` ends just after the closing quote.
QByteArray quotedCell(QByteArrayView record, qsizetype &at)
{
    QByteArray cell;
    for (;;) {
        const qsizetype quote = record.indexOf('"', at);
        cell.append(record.sliced(at, quote - at));
        at = quote + 1;
        if (at < record.size() && record[at] == '"') {
            cell.append('"');
            ++at;
            continue;
        }
        return cell;
    }
}

// A record whose quotes all close (the caller joined its lines until they do).
Cells splitRecord(QByteArrayView record)
{
    Cells out;
    qsizetype at = 0;
    for (;;) {
        QByteArray cell;
        if (at < record.size() && record[at] == '"') {
            ++at;
            cell = quotedCell(record, at);
            if (at < record.size() && record[at] != ',') {
                out.problem = IoError::TextAfterQuote;
                return out;
            }
        } else {
            const qsizetype comma = record.indexOf(',', at);
            const qsizetype end = comma < 0 ? record.size() : comma;
            cell = record.sliced(at, end - at).toByteArray();
            if (cell.contains('"')) {
                out.problem = IoError::QuoteInCell;
                return out;
            }
            at = end;
        }
        out.cells.push_back(withoutApostrophe(std::move(cell)));
        if (at >= record.size())
            return out;
        ++at;
    }
}

// Digits only; empty is no number.
bool numberFrom(const QString &text, std::optional<int> &number)
{
    number.reset();
    if (text.isEmpty())
        return true;
    if (text.size() > kMaxNumberDigits
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    number = text.toInt();
    return true;
}

std::optional<bool> flagFrom(const QString &text)
{
    if (text.isEmpty() || text.compare(u"false"_s, Qt::CaseInsensitive) == 0)
        return false;
    if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0)
        return true;
    return std::nullopt;
}

using FieldTexts = std::array<QString, kListFieldCount>;

// The typed row, or the field whose text is no value of its kind.
std::optional<ListRow> listRowFrom(FieldTexts &&texts, ListField &bad)
{
    ListRow row;
    for (int i = 0; i < kListFieldCount; ++i) {
        const ListField field = ListField(i);
        QString &text = texts[size_t(i)];
        bool ok = true;
        if (QString *target = textField(row, field)) {
            *target = std::move(text);
        } else if (std::optional<int> *number = numberField(row, field)) {
            ok = numberFrom(text, *number);
        } else if (field == ListField::Protocols) {
            const std::optional<ProtocolSet> protocols = protocolsFromNames(text);
            ok = text.isEmpty() || protocols;
            row.protocols = protocols.value_or(ProtocolSet {});
        } else {
            const std::optional<bool> bracketed = flagFrom(text);
            ok = bracketed.has_value();
            row.bracketed = bracketed.value_or(false);
        }
        if (!ok) {
            bad = field;
            return std::nullopt;
        }
    }
    return row;
}

// The column names of lists that other tools write, beside Korvel's own.
std::optional<ListField> otherToolsField(QStringView name)
{
    for (const QStringView address : { u"ip", u"host" }) {
        if (name.compare(address, Qt::CaseInsensitive) == 0)
            return ListField::Address;
    }
    for (const QStringView scheme : { u"protocol", u"type" }) {
        if (name.compare(scheme, Qt::CaseInsensitive) == 0)
            return ListField::Scheme;
    }
    return std::nullopt;
}

// Another tool's protocol or type column may name what no scheme is ("elite", "HTTP/HTTPS"):
// such a row is tried for every protocol, as one without a scheme.
QString schemeFromOtherTool(const QString &text)
{
    const QString scheme = text.trimmed().toLower();
    return ProxyDeclaration { {}, false, scheme, {} }.kind() == ProxyKind::Any ? QString() : scheme;
}

bool opensQuote(QByteArrayView text)
{
    return std::count(text.begin(), text.end(), '"') % 2 != 0;
}

class Reader {
public:
    Reader(QIODevice &device, ProxyList &list) : m_lines(device, kMaxRecordBytes), m_rows(list) { }

    IoResult run()
    {
        while (m_failure.ok) {
            const std::optional<QByteArrayView> record = nextRecord();
            if (!record)
                break;
            if (!record->isEmpty())
                take(*record);
        }
        if (m_lines.failure() && m_failure.ok)
            m_failure = *m_lines.failure();
        IoResult result = m_failure;
        result.rows = m_rows.added();
        return result;
    }

private:
    // The next record without its line end; lines are joined while a quote stays open.
    std::optional<QByteArrayView> nextRecord()
    {
        std::optional<QByteArrayView> line = m_lines.next();
        if (!line)
            return std::nullopt;
        m_recordLine = m_lines.lineNumber();
        QByteArrayView record = *line;
        if (opensQuote(record)) {
            m_joined = record.toByteArray();
            bool open = true;
            while (open) {
                line = m_lines.next();
                if (!line)
                    return failed(m_lines.failure()
                            ? *m_lines.failure()
                            : IoResult::failure(IoError::QuoteNotClosed).atLine(m_recordLine));
                if (m_joined.size() + 1 + line->size() > kMaxRecordBytes)
                    return failed(lineTooLong(m_recordLine, kMaxRecordBytes));
                m_joined.append('\n').append(*line);
                open = opensQuote(*line) != open;
            }
            record = m_joined;
        }
        if (record.endsWith('\r'))
            record.chop(1);
        return m_recordLine == 1 ? withoutByteOrderMark(record) : record;
    }

    std::nullopt_t failed(const IoResult &failure)
    {
        m_failure = failure;
        return std::nullopt;
    }

    void take(QByteArrayView record)
    {
        Cells split = splitRecord(record);
        if (split.problem != IoError::None) {
            m_failure = IoResult::failure(split.problem).atLine(m_recordLine);
            return;
        }
        if (m_columns.empty())
            readHeader(split.cells);
        else
            readRow(split.cells);
    }

    void readHeader(const std::vector<QByteArray> &cells)
    {
        std::array<bool, kListFieldCount> seen {};
        m_columns.assign(cells.size(), -1);
        const auto take = [&](size_t column, std::optional<ListField> field) {
            if (!field || seen[size_t(*field)])
                return false;
            m_columns[column] = int(*field);
            seen[size_t(*field)] = true;
            return true;
        };
        // Korvel's own names first, wherever they stand: another tool's name for the same field
        // is then left unread.
        for (size_t column = 0; column < cells.size(); ++column)
            take(column, listFieldNamed(utf8Text(cells[column]).trimmed()));
        for (size_t column = 0; column < cells.size(); ++column) {
            if (m_columns[column] < 0
                && take(column, otherToolsField(utf8Text(cells[column]).trimmed()))
                && m_columns[column] == int(ListField::Scheme))
                m_otherToolsScheme = true;
        }
        if (std::none_of(seen.begin(), seen.end(), [](bool named) { return named; }))
            m_failure = IoResult::failure(IoError::NoHeader).atLine(m_recordLine);
    }

    void readRow(const std::vector<QByteArray> &cells)
    {
        FieldTexts texts;
        const size_t count = std::min(cells.size(), m_columns.size());
        for (size_t i = 0; i < count; ++i) {
            if (m_columns[i] >= 0)
                texts[size_t(m_columns[i])] = utf8Text(cells[i]);
        }
        QString &scheme = texts[size_t(ListField::Scheme)];
        if (m_otherToolsScheme)
            scheme = schemeFromOtherTool(scheme);
        ListField bad = ListField::Address;
        std::optional<ListRow> row = listRowFrom(std::move(texts), bad);
        std::optional<ProxyRecord> record;
        if (row)
            record = recordOf(std::move(*row), bad);
        if (!record) {
            m_failure = badFieldValue(m_recordLine, bad);
            return;
        }
        m_rows.add(std::move(*record));
    }

    LineReader m_lines;
    RowAppender m_rows;
    // The field each column holds, -1 for columns not read; empty before the header.
    std::vector<int> m_columns;
    // The scheme comes from another tool's protocol or type column.
    bool m_otherToolsScheme = false;
    QByteArray m_joined;
    qint64 m_recordLine = 0;
    IoResult m_failure;
};

} // namespace

void appendHeader(QByteArray &out)
{
    for (int field = 0; field < kListFieldCount; ++field) {
        if (field > 0)
            out.append(',');
        out.append(listFieldName(ListField(field)));
    }
    out.append("\r\n");
}

void appendRow(QByteArray &out, const ProxyRecord &record)
{
    const ListRow row = listRowOf(record);
    for (int field = 0; field < kListFieldCount; ++field) {
        if (field > 0)
            out.append(',');
        appendCell(out, fieldText(row, ListField(field)));
    }
    out.append("\r\n");
}

IoResult importFrom(QIODevice &device, ProxyList &list)
{
    return readRecords<Reader>(device, list);
}

IoResult exportTo(QIODevice &device, const ProxyList &list)
{
    return writeRecords(device, list, appendHeader, appendRow);
}

} // namespace korvel::CsvList
