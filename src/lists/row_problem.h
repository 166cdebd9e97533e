#pragma once

#include "lists/proxy_record.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace korvel {

class ProxyList;

// Why a row names no proxy as it stands. A text list puts every line in a row: "# my list" and
// "1.2.3.4 8080" land in the port with no address, "1.2.3.4:8080 # note" and "1.2.3.4:8080   "
// keep their tails in the port.
enum class RowProblem : quint8 {
    // The row names a proxy.
    None,
    // Nothing but spaces.
    Blank,
    // Starts with '#'.
    Comment,
    // An address, or some text, and no port.
    NoPort,
    // The address is neither an IP address nor a host name.
    BadAddress,
    // The port is not a number from 1 to 65535.
    BadPort,
    // The rows below name a proxy once mended (mendedRecord()).
    // Spaces or tabs around the address or the port.
    Padded,
    // Spaces or a tab instead of the colon between the address and the port.
    SpaceSeparated,
    // A note after the port: "1.2.3.4:8080 # note".
    TrailingNote,
};
inline constexpr int kRowProblemCount = 9;

RowProblem rowProblemOf(const ProxyRecord &record);
// The row names no proxy and nothing in it could: a lenient reading skips it.
constexpr bool isSkipped(RowProblem problem)
{
    return problem != RowProblem::None && problem < RowProblem::Padded;
}
constexpr bool isMendable(RowProblem problem)
{
    return problem >= RowProblem::Padded;
}
// The row a mendable one names: trimmed, its note taken off, a colon for the spaces between
// address and port, read again as a text-list line would be. Nothing for any other row.
std::optional<ProxyRecord> mendedRecord(const ProxyRecord &record);

// Two rows with the same key name the same proxy: the same address (an IP address in its
// standard form, a host name in any case), port, kind of proxy and login.
QString duplicateKeyOf(const ProxyRecord &record);

struct RowProblemCounts {
    int rows = 0;
    std::array<int, kRowProblemCount> byProblem {};
    // Rows that name the same proxy as a row above them; only rows that name one are counted.
    int duplicates = 0;

    int of(RowProblem problem) const { return byProblem[size_t(problem)]; }
    // Rows the checks would call invalid, mendable ones included.
    int notProxies() const { return rows - of(RowProblem::None); }
    friend bool operator==(const RowProblemCounts &, const RowProblemCounts &) = default;
};

RowProblemCounts countRowProblems(const ProxyList &list);

// What a lenient reading did to a list's rows: how they stood, by problem, and the repeats it
// dropped (a mended row counts as the proxy it names).
struct LenientReading {
    RowProblemCounts read;
    int kept = 0;

    int skipped() const { return read.rows - kept; }
    int mended() const
    {
        return read.of(RowProblem::Padded) + read.of(RowProblem::SpaceSeparated)
            + read.of(RowProblem::TrailingNote);
    }
};

// Keeps, in their order, the rows that name a proxy, mended where they need it, and of those
// naming the same proxy only the first: what a user means by a list of blank lines, comments,
// "address port" lines and repeats.
LenientReading readLeniently(std::vector<ProxyRecord> &rows);

} // namespace korvel
