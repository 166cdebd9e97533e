#pragma once

#include "engine/list_fetch.h"

#include <QString>

namespace korvel::cli {

// Why a list could not be downloaded, in English, to follow "cannot read URL: ".
QString fetchErrorText(const FetchError &error);

} // namespace korvel::cli
