#pragma once

#include "lists/proxy_record.h"
#include "table/columns.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace korvel {

class ProxyList;

// Which rows the view shows. Every criterion left at its default lets every row through; the
// filter only hides rows, the table keeps them all.
struct ProxyFilter {
    enum class Status : quint8 {
        All,
        // A check found it working, or an archive told its delay.
        Works,
        // Checked, and not working.
        Failed,
        NotChecked,
    };

    // Matched, ignoring case, against the address, the port and every location field.
    QString text;
    Status status = Status::All;
    std::optional<Protocol> protocol;
    std::optional<Anonymity> anonymity;
    // Exactly; empty for any country.
    QString country;
    // Rows without a delay fail any limit.
    std::optional<int> maxDelayMs;
    // The name of a target site the row's proxy reached; empty for any.
    QString target;

    bool isEmpty() const { return *this == ProxyFilter {}; }
    // The last column whose value the filter reads: a change of later columns only (the exit
    // address, a pool's figures) leaves every row's verdict as it was.
    static constexpr int kLastColumnRead = ColAnonymity;
    bool matches(const ProxyRecord &record) const;

    friend bool operator==(const ProxyFilter &, const ProxyFilter &) = default;
};

// Each country of the table's rows with its number of rows, most rows first; rows without a
// country are not counted.
std::vector<std::pair<QString, int>> countryCounts(const ProxyList &table);

} // namespace korvel
