#include "cli/list_output.h"

#include "cli/console.h"
#include "cli/list_inputs.h"
#include "lists/csv_list.h"
#include "lists/json_list.h"
#include "lists/list_file.h"
#include "lists/list_row.h"
#include "lists/proxy_list.h"
#include "lists/text_list.h"
#include "table/columns.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <optional>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

const QString kMaskedPassword = u"***"_s;

bool isControl(char32_t c)
{
    // C0 controls, DEL and the C1 range: ESC (0x1B) starts escape sequences, and 0x9B alone can do
    // the same on some terminals.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isWide(char32_t c)
{
    // Ranges that take two columns. U+65E5 falls in 0x4E00 to 0x9FFF and is wide; the halfwidth
    // katakana U+FF71 lies past 0xFF60 and counts as one.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E)
        || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x20000 && c <= 0x3FFFD);
}

QString shownOnTerminal(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    // Goes by code points, not by UTF-16 units, so a character outside the basic plane stays in
    // one piece.
    for (const char32_t c : QStringView(text).toUcs4())
        shown.append(
            isControl(c) ? QString(QChar::ReplacementCharacter) : QString::fromUcs4(&c, 1));
    return shown;
}

// Buffers the output and notes the first refused write.
class Sink {
public:
    // The extra 4096 bytes leave room for the line that carries the first bufferful past the flush
    // size.
    explicit Sink(QIODevice &device) : m_device(device) { m_buffer.reserve(kFlushSize + 4096); }

    QByteArray &buffer() { return m_buffer; }
    // Writes the buffer out once it is large.
    void lineDone()
    {
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    bool flush()
    {
        // A short write counts as refused. After that nothing more is written, but the buffer is
        // still emptied, so a long table does not pile up in memory behind a dead device.
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_device.write(m_buffer) == m_buffer.size();
        m_buffer.clear();
        return m_ok;
    }

private:
    QIODevice &m_device;
    QByteArray m_buffer;
    bool m_ok = true;
};

// Keeps a row on one line with a fixed number of tabs. The backslash is escaped as well, so that a
// real tab (written \t) and a backslash followed by the letter t (written \\t) stay distinct.
QString tsvCell(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out.append(u"\\\\"_s);
            break;
        case u'\t':
            out.append(u"\\t"_s);
            break;
        case u'\n':
            out.append(u"\\n"_s);
            break;
        case u'\r':
            out.append(u"\\r"_s);
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

// The six columns, then what tells a working proxy from one that only answered: the status, with
// the HTTP status behind it ("auth_required 407"), and the protocols that work.
constexpr int kShownColumnCount = kArchiveColumnCount + 2;
using ShownTexts = std::array<QString, kShownColumnCount>;

ShownTexts shownTexts(const ProxyRecord &record)
{
    const CellTexts cells = cellTexts(record);
    ShownTexts shown;
    std::copy(cells.begin(), cells.end(), shown.begin());
    const CheckResult &result = record.result();
    QString status = statusCode(result.status);
    // A 2xx is what working means; any other HTTP status is why a proxy does not work.
    if (result.httpStatus != 0 && (result.httpStatus < 200 || result.httpStatus > 299))
        status += u' ' + QString::number(result.httpStatus);
    shown[kArchiveColumnCount] = status;
    shown[kArchiveColumnCount + 1] = protocolNames(result.protocols);
    return shown;
}

void appendTsv(QByteArray &out, const ShownTexts &cells, bool terminal)
{
    for (int column = 0; column < kShownColumnCount; ++column) {
        if (column > 0)
            out.append('\t');
        const QString text = tsvCell(cells[size_t(column)]);
        out.append((terminal ? shownOnTerminal(text) : text).toUtf8());
    }
    out.append('\n');
}

ShownTexts tsvHeader()
{
    ShownTexts names;
    for (int column = 0; column < kArchiveColumnCount; ++column)
        names[size_t(column)] = listFieldName(ListField(column));
    names[kArchiveColumnCount] = listFieldName(ListField::Status);
    names[kArchiveColumnCount + 1] = listFieldName(ListField::Protocols);
    return names;
}

bool hasPassword(const ProxyRecord &record)
{
    const std::optional<ProxyLogin> &login = record.declaration().login;
    return login && !login->password.isEmpty();
}

// The record must have a login, as hasPassword checks; it is dereferenced without a test. The work
// is done on a copy, so the caller's record keeps its password.
ProxyRecord withMaskedPassword(const ProxyRecord &record)
{
    ProxyRecord masked = record;
    ProxyDeclaration declared = masked.declaration();
    declared.login->password = kMaskedPassword;
    masked.setDeclaration(std::move(declared));
    return masked;
}

// Control characters inside the line's cells, quoted line breaks among them, are shown as
// replacements; the line's own end stays.
void appendShownCsv(QByteArray &out, const ProxyRecord &record)
{
    QByteArray line;
    CsvList::appendRow(line, record);
    const QString text = QString::fromUtf8(line);
    // Counts on CsvList ending a row with CR LF. Both are control characters and would be replaced
    // too, so they are cut off first and put back afterwards.
    constexpr qsizetype kLineEnd = 2;
    out.append(shownOnTerminal(text.chopped(kLineEnd)).toUtf8()).append("\r\n");
}

void appendStructured(QByteArray &out, const ProxyRecord &record, const OutputStyle &style)
{
    if (style.format == OutputFormat::JsonLines)
        JsonList::appendRow(out, record);
    else if (style.terminal)
        appendShownCsv(out, record);
    else
        CsvList::appendRow(out, record);
}

// A row that no line can carry (a login with a line break in it) is left out: a line without
// its login would name another proxy.
void appendTextLine(QByteArray &out, const ProxyRecord &record, bool terminal)
{
    const std::optional<QByteArray> line = TextList::lineOf(record, TextList::EmptyAddress::AsRead);
    if (!line)
        return;
    out.append(terminal ? shownOnTerminal(QString::fromUtf8(*line)).toUtf8() : *line).append('\n');
}

void writeTable(Sink &sink, const ProxyList &table, bool terminal)
{
    ShownTexts headers = tsvHeader();
    std::array<int, kShownColumnCount> widths {};
    for (int column = 0; column < kShownColumnCount; ++column) {
        if (column < kArchiveColumnCount)
            headers[size_t(column)] = columnHeader(column);
        widths[size_t(column)] = displayWidth(headers[size_t(column)]);
    }
    const auto shown
        = [terminal](const QString &text) { return terminal ? shownOnTerminal(text) : text; };
    for (int row = 0; row < table.count(); ++row) {
        const ShownTexts cells = shownTexts(*table.record(row));
        for (int column = 0; column < kShownColumnCount; ++column)
            widths[size_t(column)]
                = std::max(widths[size_t(column)], displayWidth(shown(cells[size_t(column)])));
    }
    const auto writeLine = [&](const auto &cells) {
        QString line;
        for (int column = 0; column < kShownColumnCount; ++column) {
            const QString text = shown(cells[size_t(column)]);
            line.append(text);
            if (column + 1 < kShownColumnCount)
                line.append(QString(widths[size_t(column)] - displayWidth(text) + 2, u' '));
        }
        while (line.endsWith(u' '))
            line.chop(1);
        sink.buffer().append(line.toUtf8()).append('\n');
        sink.lineDone();
    };
    writeLine(headers);
    for (int row = 0; row < table.count(); ++row)
        writeLine(shownTexts(*table.record(row)));
}

} // namespace

// Adds up code points: two ideographs give 4, and an "e" followed by the combining accent U+0301
// gives 1.
int displayWidth(QStringView text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) == QChar::Mark_NonSpacing
            || QChar::category(c) == QChar::Mark_Enclosing)
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

OutputFormat resolvedFormat(OutputFormat format, bool terminal)
{
    if (format != OutputFormat::Automatic)
        return format;
    return terminal ? OutputFormat::Table : OutputFormat::Tsv;
}

void appendHeaderLine(QByteArray &out, const OutputStyle &style)
{
    switch (style.format) {
    case OutputFormat::JsonLines:
    case OutputFormat::Text:
        return;
    case OutputFormat::Csv:
        CsvList::appendHeader(out);
        return;
    case OutputFormat::Automatic:
    case OutputFormat::Table:
    case OutputFormat::Tsv:
        appendTsv(out, tsvHeader(), false);
        return;
    }
}

void appendRowLine(QByteArray &out, const ProxyRecord &record, const OutputStyle &style)
{
    switch (style.format) {
    case OutputFormat::JsonLines:
    case OutputFormat::Csv:
        if (style.terminal && hasPassword(record))
            appendStructured(out, withMaskedPassword(record), style);
        else
            appendStructured(out, record, style);
        return;
    case OutputFormat::Text:
        appendTextLine(out,
            style.terminal && hasPassword(record) ? withMaskedPassword(record) : record,
            style.terminal);
        return;
    case OutputFormat::Automatic:
    case OutputFormat::Table:
    case OutputFormat::Tsv:
        appendTsv(out, shownTexts(record), style.terminal);
        return;
    }
}

void warnIfArchiveLoses(const QString &path, const ProxyList &table)
{
    if (formatForPath(path) != ListFormat::Archive || !archiveLoses(table))
        return;
    printError(u"warning: the table archive %1 keeps only the six columns; schemes, logins and "
               u"statuses are not saved"_s.arg(displayName(path)));
}

bool writeRows(QIODevice &device, const ProxyList &table, const OutputStyle &style)
{
    Sink sink(device);
    const OutputStyle resolved { resolvedFormat(style.format, style.terminal), style.terminal };
    if (resolved.format == OutputFormat::Table) {
        writeTable(sink, table, resolved.terminal);
        return sink.flush();
    }
    appendHeaderLine(sink.buffer(), resolved);
    for (int row = 0; row < table.count(); ++row) {
        appendRowLine(sink.buffer(), *table.record(row), resolved);
        sink.lineDone();
    }
    return sink.flush();
}

} // namespace korvel::cli
