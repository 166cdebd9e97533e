#include "fuzz_targets.h"

#include "proxy_checks.h"

#include <cstdlib>

namespace korvel::fuzz {

int lookupReply(const uint8_t *data, size_t size)
{
    RowResult result;
    // Only an object's members set fields: a reply of any other kind leaves them all empty.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool object = first != std::string_view::npos && text[first] == '{';
    fillLocationFromReply(text, result);
    const bool anySet = !result.country.isEmpty() || !result.province.isEmpty()
        || !result.city.isEmpty() || !result.isp.isEmpty();
    if (anySet && !object)
        std::abort();
    return 0;
}

} // namespace korvel::fuzz
