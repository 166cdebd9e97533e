#include "engine/transfer.h"

#include <QFileInfo>

#include <algorithm>

namespace korvel {

namespace {

// How long one wait may last when nothing happens; libcurl shortens it to its own timers, and
// an abort wakes it.
constexpr int kPollMs = 1000;

struct MultiHandleDeleter {
    void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

// Keeps the multi handle known to the abort signal for as long as it waits.
class AttachedWait {
public:
    AttachedWait(const AbortSignal *abort, CURLM *multi) : m_abort(abort), m_multi(multi)
    {
        if (m_abort)
            m_abort->attach(m_multi);
    }
    ~AttachedWait()
    {
        if (m_abort)
            m_abort->detach(m_multi);
    }
    // A copy would detach the same multi handle a second time.
    AttachedWait(const AttachedWait &) = delete;
    AttachedWait &operator=(const AttachedWait &) = delete;

private:
    const AbortSignal *m_abort;
    CURLM *m_multi;
};

// The multi handle carries a single transfer, so the first CURLMSG_DONE is its result. Without
// such a message the transfer counts as failed.
CURLcode finishedResult(CURLM *multi)
{
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return CURLE_RECV_ERROR;
}

CURLcode runMulti(CURLM *multi, const AbortSignal *abort)
{
    for (;;) {
        // Tested before each step: a signal already triggered ends the transfer before any network
        // work, and one that wakes the poll is seen on the next pass.
        if (abort && abort->triggered())
            return CURLE_ABORTED_BY_CALLBACK;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return CURLE_RECV_ERROR;
        if (running == 0)
            return finishedResult(multi);
        if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
            return CURLE_RECV_ERROR;
    }
}

} // namespace

const char *systemCaBundle()
{
    // libcurl keeps one parsed store per multi handle only when no CA folder is set, and
    // Debian's build sets one; the bundle holds the same certificates as the folder.
    static const QByteArray bundle = [] {
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        const QByteArray path = info && info->cainfo ? QByteArray(info->cainfo) : QByteArray();
        return !path.isEmpty() && QFileInfo(QString::fromLocal8Bit(path)).isReadable()
            ? path
            : QByteArray();
    }();
    return bundle.isEmpty() ? nullptr : bundle.constData();
}

void useCaFile(CURL *easy, const char *caFile)
{
    if (!caFile)
        return;
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
}

EasyHandle newHttpHandle(std::chrono::milliseconds timeout)
{
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return easy;
    // 0 would mean "no limit" to libcurl.
    const long limitMs = long(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Korvel");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    useCaFile(h, systemCaBundle());
    return easy;
}

CURLcode performTransfer(CURL *easy, const AbortSignal *abort)
{
    MultiHandle multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result;
    {
        // The block detaches the multi handle before it is destroyed, so the signal is not left
        // with a dangling pointer.
        const AttachedWait wait(abort, multi.get());
        result = runMulti(multi.get(), abort);
    }
    // The caller still owns the easy handle, so it is taken out before the multi handle is cleaned
    // up.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

} // namespace korvel
