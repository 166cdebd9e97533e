#pragma once

#include "sources/list_fetch.h"

#include <QString>

namespace korvel {

// Why a list could not be downloaded, in the window's words.
QString fetchErrorText(const FetchError &error);

} // namespace korvel
