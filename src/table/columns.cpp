#include "table/columns.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

const QString kMs = u" ms"_s;

QString delayText(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    switch (result.status) {
    case CheckStatus::Answered:
        return result.delayMs ? QString::number(*result.delayMs) + kMs : QString();
    case CheckStatus::TimedOut:
        return timeoutText();
    case CheckStatus::NotChecked:
        break;
    }
    return record.delayNote();
}

QVariant delayKey(const ProxyRecord &record)
{
    constexpr qint64 kAfterEveryDelay = qint64(std::numeric_limits<int>::max()) + 1;
    const CheckResult &result = record.result();
    if (result.status == CheckStatus::Answered && result.delayMs)
        return qint64(*result.delayMs);
    if (result.status == CheckStatus::TimedOut)
        return kAfterEveryDelay;
    return kAfterEveryDelay + 1;
}

// Digits only: a sign or white space makes no port.
QVariant portKey(const ProxyRecord &record)
{
    const QString &port = record.port;
    const bool digits = !port.isEmpty() && port.size() <= 9
        && std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return digits ? qint64(port.toInt()) : qint64(std::numeric_limits<int>::max()) + 1;
}

struct ColumnSpec {
    const char16_t *header;
    QString (*text)(const ProxyRecord &);
    // Null: the column sorts by its text.
    QVariant (*key)(const ProxyRecord &);
};

// Each column's header, display text and sort key, in column order.
const std::array<ColumnSpec, ColumnCount> kColumns { {
    { u"IP地址", [](const ProxyRecord &r) { return r.address; }, nullptr },
    { u"端口号", [](const ProxyRecord &r) { return r.port; }, portKey },
    { u"国家", [](const ProxyRecord &r) { return r.result().location.country; }, nullptr },
    { u"省份", [](const ProxyRecord &r) { return r.result().location.province; }, nullptr },
    { u"城市", [](const ProxyRecord &r) { return r.result().location.city; }, nullptr },
    { u"延迟", delayText, delayKey },
} };

bool isColumn(int column)
{
    return column >= 0 && column < ColumnCount;
}

// The milliseconds of a delay text exactly as delayText() writes it, so that reading and
// writing it again gives the same text.
std::optional<int> delayFromText(const QString &text)
{
    if (!text.endsWith(kMs))
        return std::nullopt;
    const QStringView digits = QStringView(text).chopped(kMs.size());
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok || value < 0 || QString::number(value) != digits)
        return std::nullopt;
    return value;
}

} // namespace

QString timeoutText()
{
    return QStringLiteral("响应超时");
}

QString columnHeader(int column)
{
    return isColumn(column) ? QString::fromUtf16(kColumns[size_t(column)].header) : QString();
}

QString cellText(const ProxyRecord &record, int column)
{
    return isColumn(column) ? kColumns[size_t(column)].text(record) : QString();
}

QVariant sortKey(const ProxyRecord &record, int column)
{
    if (!isColumn(column))
        return {};
    const ColumnSpec &spec = kColumns[size_t(column)];
    return spec.key ? spec.key(record) : QVariant(spec.text(record));
}

CellTexts cellTexts(const ProxyRecord &record)
{
    CellTexts texts;
    for (int column = 0; column < ColumnCount; ++column)
        texts[size_t(column)] = cellText(record, column);
    return texts;
}

ProxyRecord recordFromCells(CellTexts &&cells)
{
    ProxyRecord record(std::move(cells[ColAddress]), std::move(cells[ColPort]));
    CheckResult result;
    result.location.country = std::move(cells[ColCountry]);
    result.location.province = std::move(cells[ColProvince]);
    result.location.city = std::move(cells[ColCity]);
    QString &delay = cells[ColDelay];
    if (delay == timeoutText()) {
        result.status = CheckStatus::TimedOut;
        delay.clear();
    } else if (const std::optional<int> ms = delayFromText(delay)) {
        result.status = CheckStatus::Answered;
        result.delayMs = ms;
        delay.clear();
    }
    record.setResult(std::move(result), std::move(delay));
    return record;
}

} // namespace korvel
