#include "fuzz_targets.h"

#include "engine/lookup_reply.h"

#include <algorithm>
#include <cstdlib>

namespace korvel::fuzz {

int lookupReply(const uint8_t *data, size_t size)
{
    Location result;
    // Only an object's members set fields: a reply of any other kind leaves them all empty.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // The parser takes every byte up to the space as white space.
    const auto body = std::find_if(text.begin(), text.end(), [](char c) { return uchar(c) > 32; });
    const bool object = body != text.end() && *body == '{';
    fillLocationFromReply(text, result);
    const bool anySet = !result.country.isEmpty() || !result.province.isEmpty()
        || !result.city.isEmpty() || !result.isp.isEmpty();
    if (anySet && !object)
        std::abort();
    return 0;
}

} // namespace korvel::fuzz
