#include "cli/list_output.h"

#include "table/proxy_table.h"

#include <QIODevice>

#include <array>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

const std::array<QString, ColumnCount> kFieldNames
    = { u"address"_s, u"port"_s, u"country"_s, u"province"_s, u"city"_s, u"delay"_s };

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

// Buffers the output and notes the first refused write.
class Sink {
public:
    explicit Sink(QIODevice &device) : m_device(device) { m_buffer.reserve(kFlushSize + 4096); }

    void add(const QString &text) { m_buffer.append(text.toUtf8()); }
    void add(QByteArrayView bytes) { m_buffer.append(bytes); }
    void add(char c) { m_buffer.append(c); }
    void endLine(QByteArrayView end = "\n")
    {
        m_buffer.append(end);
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

// Each writer turns one cell into the text of its format.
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

QString csvCell(const QString &text)
{
    static const QString special = u",\"\r\n"_s;
    const bool quoted
        = std::any_of(text.begin(), text.end(), [](QChar c) { return special.contains(c); });
    if (!quoted)
        return text;
    QString out = text;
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

void writeDelimited(Sink &sink, const ProxyTable &table, char separator, CellText cellText,
    bool terminal, QByteArrayView lineEnd)
{
    const auto writeLine = [&](const auto &cells) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (column > 0)
                sink.add(separator);
            const QString text = cellText(cells[size_t(column)]);
            sink.add(terminal ? shownOnTerminal(text) : text);
        }
        sink.endLine(lineEnd);
    };
    writeLine(kFieldNames);
    for (int row = 0; row < table.count(); ++row)
        writeLine(cellTexts(*table.record(row)));
}

void writeJsonLines(Sink &sink, const ProxyTable &table)
{
    for (int row = 0; row < table.count(); ++row) {
        const CellTexts cells = cellTexts(*table.record(row));
        sink.add('{');
        for (int column = 0; column < ColumnCount; ++column) {
            if (column > 0)
                sink.add(',');
            sink.add(jsonString(kFieldNames[size_t(column)]));
            sink.add(':');
            sink.add(jsonString(cells[size_t(column)]));
        }
        sink.add('}');
        sink.endLine();
    }
}

void writeTable(Sink &sink, const ProxyTable &table, bool terminal)
{
    std::array<QString, ColumnCount> headers;
    std::array<int, ColumnCount> widths {};
    for (int column = 0; column < ColumnCount; ++column) {
        headers[size_t(column)] = table.headerData(column, Qt::Horizontal).toString();
        widths[size_t(column)] = displayWidth(headers[size_t(column)]);
    }
    const auto shown
        = [terminal](const QString &text) { return terminal ? shownOnTerminal(text) : text; };
    for (int row = 0; row < table.count(); ++row) {
        const CellTexts cells = cellTexts(*table.record(row));
        for (int column = 0; column < ColumnCount; ++column)
            widths[size_t(column)]
                = std::max(widths[size_t(column)], displayWidth(shown(cells[size_t(column)])));
    }
    const auto writeLine = [&](const auto &cells) {
        QString line;
        for (int column = 0; column < ColumnCount; ++column) {
            const QString text = shown(cells[size_t(column)]);
            line.append(text);
            if (column + 1 < ColumnCount)
                line.append(QString(widths[size_t(column)] - displayWidth(text) + 2, u' '));
        }
        while (line.endsWith(u' '))
            line.chop(1);
        sink.add(line);
        sink.endLine();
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

bool writeRows(QIODevice &device, const ProxyTable &table, const OutputStyle &style)
{
    Sink sink(device);
    switch (resolvedFormat(style.format, style.terminal)) {
    case OutputFormat::Automatic:
    case OutputFormat::Table:
        writeTable(sink, table, style.terminal);
        break;
    case OutputFormat::Tsv:
        writeDelimited(sink, table, '\t', tsvCell, style.terminal, "\n");
        break;
    case OutputFormat::Csv:
        writeDelimited(sink, table, ',', csvCell, style.terminal, "\r\n");
        break;
    case OutputFormat::JsonLines:
        writeJsonLines(sink, table);
        break;
    }
    return sink.flush();
}

} // namespace korvel::cli
