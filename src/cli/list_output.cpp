#include "cli/list_output.h"

#include "table/proxy_table.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <optional>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

const std::array<QString, kArchiveColumnCount> kFieldNames
    = { u"address"_s, u"port"_s, u"country"_s, u"province"_s, u"city"_s, u"delay"_s };
// The numbers behind the delay text, after the six columns in CSV and JSON lines.
const std::array<QString, 2> kNumberNames = { u"delay_ms"_s, u"response_ms"_s };

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isWide(char32_t c)
{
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
    for (const char32_t c : QStringView(text).toUcs4())
        shown.append(
            isControl(c) ? QString(QChar::ReplacementCharacter) : QString::fromUcs4(&c, 1));
    return shown;
}

// Only a check that got an answer has numbers; a failed or unchecked row has none.
std::array<std::optional<int>, 2> numbersOf(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    return { result.delayMs, result.responseMs };
}

// Buffers the output and notes the first refused write.
class Sink {
public:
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

// Each delimited format turns one cell into its text.
using CellText = QString (*)(const QString &);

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

// A spreadsheet runs a cell that starts like a formula; the apostrophe makes it text.
bool startsLikeAFormula(const QString &text)
{
    static const QString starts = u"=+-@\t\r"_s;
    return !text.isEmpty() && starts.contains(text.front());
}

QString csvCell(const QString &text)
{
    static const QString special = u",\"\r\n"_s;
    QString out = startsLikeAFormula(text) ? u'\'' + text : text;
    const bool quoted
        = std::any_of(out.begin(), out.end(), [](QChar c) { return special.contains(c); });
    if (!quoted)
        return out;
    out.replace(u'"', u"\"\""_s);
    return u'"' + out + u'"';
}

QString jsonString(const QString &text)
{
    QString out = u"\""_s;
    out.reserve(text.size() + 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            out.append(u'\\').append(c);
        else if (isControl(u))
            out.append(u"\\u%1"_s.arg(uint(u), 4, 16, QChar(u'0')));
        else
            out.append(c);
    }
    out.append(u'"');
    return out;
}

struct Delimited {
    char separator;
    CellText cellText;
    const char *lineEnd;
    bool withNumbers;
};

const Delimited kTsv { '\t', tsvCell, "\n", false };
const Delimited kCsv { ',', csvCell, "\r\n", true };

void appendDelimited(QByteArray &out, const Delimited &format, const CellTexts &cells,
    const std::array<QString, 2> &numbers, bool terminal)
{
    for (int column = 0; column < kArchiveColumnCount; ++column) {
        if (column > 0)
            out.append(format.separator);
        const QString text = format.cellText(cells[size_t(column)]);
        out.append((terminal ? shownOnTerminal(text) : text).toUtf8());
    }
    if (format.withNumbers) {
        for (const QString &number : numbers)
            out.append(format.separator).append(number.toUtf8());
    }
    out.append(format.lineEnd);
}

QString numberText(std::optional<int> value, const QString &absent)
{
    return value ? QString::number(*value) : absent;
}

void appendJsonLine(QByteArray &out, const ProxyRecord &record)
{
    const CellTexts cells = cellTexts(record);
    QString line = u"{"_s;
    for (int column = 0; column < kArchiveColumnCount; ++column) {
        if (column > 0)
            line.append(u',');
        line.append(jsonString(kFieldNames[size_t(column)]) + u':');
        line.append(jsonString(cells[size_t(column)]));
    }
    const auto numbers = numbersOf(record);
    for (size_t i = 0; i < numbers.size(); ++i)
        line.append(u',' + jsonString(kNumberNames[i]) + u':' + numberText(numbers[i], u"null"_s));
    line.append(u"}\n"_s);
    out.append(line.toUtf8());
}

void writeTable(Sink &sink, const ProxyTable &table, bool terminal)
{
    std::array<QString, kArchiveColumnCount> headers;
    std::array<int, kArchiveColumnCount> widths {};
    for (int column = 0; column < kArchiveColumnCount; ++column) {
        headers[size_t(column)] = table.headerData(column, Qt::Horizontal).toString();
        widths[size_t(column)] = displayWidth(headers[size_t(column)]);
    }
    const auto shown
        = [terminal](const QString &text) { return terminal ? shownOnTerminal(text) : text; };
    for (int row = 0; row < table.count(); ++row) {
        const CellTexts cells = cellTexts(*table.record(row));
        for (int column = 0; column < kArchiveColumnCount; ++column)
            widths[size_t(column)]
                = std::max(widths[size_t(column)], displayWidth(shown(cells[size_t(column)])));
    }
    const auto writeLine = [&](const auto &cells) {
        QString line;
        for (int column = 0; column < kArchiveColumnCount; ++column) {
            const QString text = shown(cells[size_t(column)]);
            line.append(text);
            if (column + 1 < kArchiveColumnCount)
                line.append(QString(widths[size_t(column)] - displayWidth(text) + 2, u' '));
        }
        while (line.endsWith(u' '))
            line.chop(1);
        sink.buffer().append(line.toUtf8()).append('\n');
        sink.lineDone();
    };
    writeLine(headers);
    for (int row = 0; row < table.count(); ++row)
        writeLine(cellTexts(*table.record(row)));
}

} // namespace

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
        return;
    case OutputFormat::Csv:
        appendDelimited(out, kCsv, kFieldNames, kNumberNames, false);
        return;
    case OutputFormat::Automatic:
    case OutputFormat::Table:
    case OutputFormat::Tsv:
        appendDelimited(out, kTsv, kFieldNames, {}, false);
        return;
    }
}

void appendRowLine(QByteArray &out, const ProxyRecord &record, const OutputStyle &style)
{
    switch (style.format) {
    case OutputFormat::JsonLines:
        appendJsonLine(out, record);
        return;
    case OutputFormat::Csv: {
        const auto numbers = numbersOf(record);
        appendDelimited(out, kCsv, cellTexts(record),
            { numberText(numbers[0], {}), numberText(numbers[1], {}) }, style.terminal);
        return;
    }
    case OutputFormat::Automatic:
    case OutputFormat::Table:
    case OutputFormat::Tsv:
        appendDelimited(out, kTsv, cellTexts(record), {}, style.terminal);
        return;
    }
}

bool writeRows(QIODevice &device, const ProxyTable &table, const OutputStyle &style)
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
