#pragma once

#include <QString>

namespace korvel {

// Where an address is, in the location source's own (Chinese) names. One struct for the
// database, the lookup service, the run's cache and the table's record.
struct Location {
    QString country;
    QString province;
    QString city;
    QString isp;

    bool isEmpty() const
    {
        return country.isEmpty() && province.isEmpty() && city.isEmpty() && isp.isEmpty();
    }

    friend bool operator==(const Location &, const Location &) = default;
};

} // namespace korvel
