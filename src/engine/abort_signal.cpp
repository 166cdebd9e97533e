/*
 * Keeps the list of curl multi handles in use and wakes them all on demand.
 */
#include "engine/abort_signal.h"

#include <curl/curl.h>

#include <algorithm>

namespace korvel {

void AbortSignal::trigger()
{
    // Set before the wake-ups, so that a woken transfer already finds the flag.
    m_triggered.store(true);
    const std::lock_guard lock(m_lock);
    for (void *multi : m_waits)
        curl_multi_wakeup(static_cast<CURLM *>(multi));
}

void AbortSignal::attach(void *multi) const
{
    const std::lock_guard lock(m_lock);
    m_waits.push_back(multi);
}

void AbortSignal::detach(void *multi) const
{
    const std::lock_guard lock(m_lock);
    m_waits.erase(std::remove(m_waits.begin(), m_waits.end(), multi), m_waits.end());
}

} // namespace korvel
