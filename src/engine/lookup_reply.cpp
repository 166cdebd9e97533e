#include "engine/lookup_reply.h"

#include <cjson/cJSON.h>

#include <mutex>

namespace korvel {

namespace {

// cJSON records the position of every parse in one global, so parses must not overlap.
std::mutex g_parseLock;

void takeString(const cJSON *root, const char *key, QString &field)
{
    const cJSON *item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsString(item) && item->valuestring)
        field = Utf8ToWide(item->valuestring);
}

} // namespace

QString Utf8ToWide(const char *s)
{
    return QString::fromUtf8(s);
}

void fillLocationFromReply(std::string_view reply, Location &location)
{
    cJSON *root = nullptr;
    {
        const std::lock_guard lock(g_parseLock);
        root = cJSON_ParseWithLengthOpts(reply.data(), reply.size(), nullptr, 0);
    }
    if (!root)
        return;
    if (cJSON_IsObject(root)) {
        takeString(root, "country", location.country);
        takeString(root, "province", location.province);
        takeString(root, "city", location.city);
        takeString(root, "isp", location.isp);
    }
    cJSON_Delete(root);
}

} // namespace korvel
