#pragma once

#include "table/io_result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvel {
class ProxyTable;
}

namespace korvel::cli {

// A list that could not be read, with the name to show for it.
struct InputFailure {
    QString name;
    QString cause;
};

// Appends the rows of every input to the table, in the order given: a name with the archive, CSV
// or JSON lines extension in that format, "-" and any other name as a text list; an http or
// https URL is downloaded and read by its path's extension alike. Stops at the first failure.
std::optional<InputFailure> readInputs(const QStringList &inputs, ProxyTable &table);

// The name of an input or output in messages; a URL without its login or query.
QString displayName(const QString &path);

} // namespace korvel::cli
