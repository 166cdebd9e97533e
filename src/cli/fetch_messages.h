#pragma once

#include "sources/list_fetch.h"
#include "sources/read_source.h"

#include <QString>

namespace korvel::cli {

// Why a list could not be downloaded, in English, to follow "cannot read URL: ".
QString fetchErrorText(const FetchError &error);
// Why a source could not be read: its download's failure, else its list's.
QString sourceFailureText(const SourceRead &read);

} // namespace korvel::cli
