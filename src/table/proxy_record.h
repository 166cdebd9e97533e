#pragma once

#include "location/location.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// Stable identity of a row: given when the row is inserted and never reused, so that a late
// result still finds its own row after rows above it were inserted or deleted.
using RowId = quint64;

enum class CheckStatus : quint8 {
    NotChecked,
    // Some HTTP reply came back through the proxy.
    Answered,
    // No reply within the time-out, or none at all.
    TimedOut,
};

// What one check of a proxy found.
struct CheckResult {
    CheckStatus status = CheckStatus::NotChecked;
    // Half the time until the reply's status line and headers, rounded down: the delay column.
    std::optional<int> delayMs;
    // The whole time until the reply's headers.
    std::optional<int> responseMs;
    Location location;

    friend bool operator==(const CheckResult &, const CheckResult &) = default;
};

// One row of the proxy table. The result lives apart from the address and port, so that a row
// never checked costs only those two: lists of millions of rows are common.
class ProxyRecord {
public:
    ProxyRecord() = default;
    ProxyRecord(QString address, QString port) : address(std::move(address)), port(std::move(port))
    {
    }
    ProxyRecord(const ProxyRecord &other);
    ProxyRecord &operator=(const ProxyRecord &other);
    ProxyRecord(ProxyRecord &&) noexcept = default;
    ProxyRecord &operator=(ProxyRecord &&) noexcept = default;

    RowId id = 0;
    // Both exactly as they were read.
    QString address;
    QString port;

    const CheckResult &result() const;
    // A delay cell of an archive that holds no result Korvel writes (another tool's text): shown
    // and saved as it stands until the row is checked.
    const QString &delayNote() const;
    // A new result replaces the old one and its note.
    void setResult(CheckResult result, QString delayNote = {});
    void clearResult() { m_outcome.reset(); }

private:
    struct Outcome {
        CheckResult result;
        QString delayNote;
    };
    std::unique_ptr<Outcome> m_outcome;
};

// A finished check, addressed to its row.
struct RowResult {
    RowId id = 0;
    CheckResult result;
};
using ResultBatch = std::vector<RowResult>;

} // namespace korvel
