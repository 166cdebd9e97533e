#include "engine/test_page_reach.h"

#include "engine/transfer.h"

namespace korvel {

namespace {

// Only the status matters; the page itself is not kept.
size_t dropBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

TestPageReach askTestPageDirectly(
    const QByteArray &testUrl, std::chrono::milliseconds timeout, const AbortSignal *abort)
{
    EasyHandle easy = newHttpHandle(timeout);
    if (!easy)
        return { false, QStringLiteral("out of memory") };
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, testUrl.constData());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropBody);
    const CURLcode code = performTransfer(h, abort);
    if (code != CURLE_OK)
        return { false, QString::fromUtf8(curl_easy_strerror(code)) };
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300)
        return { false, QStringLiteral("HTTP %1").arg(status) };
    return { true, QString() };
}

} // namespace korvel
