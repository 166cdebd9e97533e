#include "cli/summary_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "lists/statistics_json.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <functional>
#include <vector>

#include <unistd.h>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

constexpr QChar kFullBlock = u'\u2588';
// One eighth of a column to seven eighths: ▏▎▍▌▋▊▉.
constexpr char16_t kEighths[] = u"\u258F\u258E\u258D\u258C\u258B\u258A\u2589";

struct Figure {
    QString label;
    int count = 0;
};

// What follows a figure's padded label on a terminal.
using Drawing = std::function<QString(int count)>;

QString plainCount(int count)
{
    return QString::number(count);
}

// Countries are the list's own texts: a control character in one must neither break the line
// for a script nor drive the terminal.
QString printable(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        // Tab, line feed and escape are all in this category. Each is replaced one for one, so a
        // tab inside a name cannot add a field to the tab-separated line.
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

// Both this and aligned() measure with displayWidth(), not by character count, so the columns
// agree. The lower bound of zero keeps a text wider than the width from asking for a negative pad.
QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - displayWidth(text)), u' ');
}

// A line per figure, its label padded to the widest, for a terminal.
QString aligned(
    const std::vector<Figure> &figures, const QString &indent, const Drawing &drawing = plainCount)
{
    int width = 0;
    for (const Figure &figure : figures)
        width = std::max(width, displayWidth(figure.label));
    QString out;
    for (const Figure &figure : figures)
        out += indent + padded(figure.label, width) + u"  "_s + drawing(figure.count) + u'\n';
    return out;
}

// On a terminal: a blank line, the heading, then the figures indented; otherwise a line
// "key<TAB>label<TAB>count" each.
QString section(const QString &key, const QString &heading, const std::vector<Figure> &figures,
    bool terminal, const Drawing &drawing = plainCount)
{
    if (terminal) {
        return u'\n' + heading + u'\n'
            + (figures.empty() ? u"  none\n"_s : aligned(figures, u"  "_s, drawing));
    }
    // Without figures this form gives no line at all, and the drawing is not used: scripts get the
    // bare number.
    QString out;
    for (const Figure &figure : figures)
        out += key + u'\t' + figure.label + u'\t' + QString::number(figure.count) + u'\n';
    return out;
}

// The bar in eighths of a column, rounded, and at least one eighth for a count above zero, so
// that no bucket with rows looks empty.
QString bar(int count, int largest, int width)
{
    // An all-zero histogram has a largest count of 0 and must stop here, before the division.
    if (count <= 0 || largest <= 0)
        return {};
    // The exact length is count * width * 8 / largest; doubling both sides lets half a unit be
    // added in integers, which rounds to nearest. With a largest of 200 and a width of 40, a count
    // of 33 gives (33 * 640 + 200) / 400 = 53 eighths: six full blocks and five eighths. The
    // 64-bit product keeps large counts from overflowing an int.
    const qint64 eighths
        = std::max<qint64>(1, (qint64(count) * width * 16 + largest) / (qint64(largest) * 2));
    QString drawn(qsizetype(eighths / 8), kFullBlock);
    if (eighths % 8 != 0)
        drawn += QChar(kEighths[eighths % 8 - 1]);
    return drawn;
}

std::vector<Figure> statusFigures(const RunStatistics &stats)
{
    std::vector<Figure> figures;
    for (int status = 0; status < kCheckStatusCount; ++status) {
        if (stats.statuses[size_t(status)] > 0)
            figures.push_back(
                { statisticsStatusKey(CheckStatus(status)), stats.statuses[size_t(status)] });
    }
    return figures;
}

std::vector<Figure> protocolFigures(const RunStatistics &stats)
{
    std::vector<Figure> figures;
    for (const Protocol protocol : kAllProtocols)
        figures.push_back({ protocolName(protocol), stats.protocols[size_t(protocol)] });
    return figures;
}

// Unknown last: the judge told the others.
std::vector<Figure> anonymityFigures(const RunStatistics &stats)
{
    std::vector<Figure> figures;
    for (int anonymity = 1; anonymity <= kAnonymityCount; ++anonymity) {
        const int at = anonymity % kAnonymityCount;
        figures.push_back({ statisticsAnonymityKey(Anonymity(at)), stats.anonymity[size_t(at)] });
    }
    return figures;
}

std::vector<Figure> countryFigures(const RunStatistics &stats)
{
    std::vector<Figure> figures;
    for (const auto &[country, count] : stats.countries)
        figures.push_back({ printable(country), count });
    return figures;
}

bool writeStandardOutput(const QByteArray &bytes, QString &error)
{
    QFile out;
    // Unbuffered, so that the byte count returned reflects what the descriptor took;
    // DontCloseHandle leaves standard output open when the QFile is destroyed.
    const bool written = out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                             QFileDevice::DontCloseHandle)
        && out.write(bytes) == bytes.size();
    error = out.errorString();
    return written;
}

} // namespace

QString delayHistogram(
    const std::array<int, kDelayBucketCount> &delays, bool terminal, int barWidth)
{
    std::vector<Figure> figures;
    for (int bucket = 0; bucket < kDelayBucketCount; ++bucket)
        figures.push_back({ delayBucketLabel(bucket), delays[size_t(bucket)] });
    const int largest = *std::max_element(delays.begin(), delays.end());
    return section(
        u"delay"_s, u"delay (working rows)"_s, figures, terminal, [largest, barWidth](int count) {
            // A count of zero has no bar and so no space before its number.
            const QString drawn = bar(count, largest, barWidth);
            return drawn.isEmpty() ? QString::number(count) : drawn + u' ' + QString::number(count);
        });
}

QString summaryText(const RunStatistics &stats, bool terminal, int barWidth)
{
    const std::vector<Figure> totals { { u"rows"_s, stats.rows }, { u"working"_s, stats.works } };
    QString out;
    if (terminal) {
        out = aligned(totals, {});
    } else {
        for (const Figure &total : totals)
            out += total.label + u'\t' + QString::number(total.count) + u'\n';
    }
    out += section(u"status"_s, u"status"_s, statusFigures(stats), terminal);
    out += section(u"protocol"_s, u"protocols (working rows)"_s, protocolFigures(stats), terminal);
    out += section(
        u"anonymity"_s, u"anonymity (working rows)"_s, anonymityFigures(stats), terminal);
    out += section(u"country"_s, u"countries (working rows, top %1)"_s.arg(kTopCountryCount),
        countryFigures(stats), terminal);
    out += delayHistogram(stats.delays, terminal, barWidth);
    return out;
}

QByteArray summaryJson(const RunStatistics &stats)
{
    return QJsonDocument(statisticsJson(stats)).toJson(QJsonDocument::Compact) + '\n';
}

int runSummary(const SummaryOptions &options)
{
    ProxyList table;
    if (const std::optional<InputFailure> failure = readInputs(options.inputs, table)) {
        printError(u"cannot read %1: %2"_s.arg(failure->name, failure->cause));
        return ExitFileError;
    }
    StatisticsCounter counter;
    for (int row = 0; row < table.count(); ++row)
        counter.add(*table.record(row));
    const RunStatistics stats = counter.result();
    const QByteArray bytes = options.format == SummaryOptions::Format::Json
        ? summaryJson(stats)
        : summaryText(stats, isTerminal(stdout)).toUtf8();
    QString error;
    if (writeStandardOutput(bytes, error))
        return ExitDone;
    printError(u"cannot write standard output: %1"_s.arg(error));
    return ExitFileError;
}

} // namespace korvel::cli
