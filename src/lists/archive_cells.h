#pragma once

#include "lists/proxy_record.h"

#include <QString>

#include <array>

namespace korvel {

// The six cells a table archive holds, in its order; a text list keeps the first two.
enum ArchiveCell : int {
    CellAddress = 0,
    CellPort = 1,
    CellCountry = 2,
    CellProvince = 3,
    CellCity = 4,
    CellDelay = 5,
};
inline constexpr int kArchiveColumnCount = 6;

using CellTexts = std::array<QString, kArchiveColumnCount>;

// The delay cell of a proxy that gave no answer, as every list file writes it.
QString timeoutText();

// The text of one of the six cells: "N ms", the timeout text or the note of another tool for
// the delay; empty for a cell outside the six.
QString archiveCell(const ProxyRecord &record, int cell);
CellTexts cellTexts(const ProxyRecord &record);

// The six texts of a row as an archive holds them. A delay cell that reads as Korvel writes one
// ("N ms" or the timeout text) becomes the typed result; any other text stays as the delay note,
// so that the row is shown and saved back exactly as it was read.
ProxyRecord recordFromCells(CellTexts &&cells);

} // namespace korvel
