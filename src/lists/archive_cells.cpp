#include "lists/archive_cells.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

const QString kMs = u" ms"_s;

QString delayText(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    if (result.delayMs)
        return QString::number(*result.delayMs) + kMs;
    if (result.showsTimeout())
        return timeoutText();
    return record.delayNote();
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

QString archiveCell(const ProxyRecord &record, int cell)
{
    switch (cell) {
    case CellAddress:
        return record.address;
    case CellPort:
        return record.port;
    case CellCountry:
        return record.result().location.country;
    case CellProvince:
        return record.result().location.province;
    case CellCity:
        return record.result().location.city;
    case CellDelay:
        return delayText(record);
    default:
        return {};
    }
}

CellTexts cellTexts(const ProxyRecord &record)
{
    CellTexts texts;
    for (int cell = 0; cell < kArchiveColumnCount; ++cell)
        texts[size_t(cell)] = archiveCell(record, cell);
    return texts;
}

ProxyRecord recordFromCells(CellTexts &&cells)
{
    ProxyRecord record(std::move(cells[CellAddress]), std::move(cells[CellPort]));
    CheckResult result;
    result.location.country = std::move(cells[CellCountry]);
    result.location.province = std::move(cells[CellProvince]);
    result.location.city = std::move(cells[CellCity]);
    QString &delay = cells[CellDelay];
    if (delay == timeoutText()) {
        result.status = CheckStatus::Timeout;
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
