#pragma once

#include "engine/abort_signal.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace korvel {

struct EasyHandleDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// An easy handle with what every check shares: no signals, only http, no redirects, our agent
// name, and the time-out bounding the whole transfer. A name still being resolved when the
// transfer ends is left to its resolver thread, which is not waited for.
EasyHandle newHttpHandle(std::chrono::milliseconds timeout);

// Runs one transfer to its end. An abort signal that is or becomes triggered ends it at once
// with CURLE_ABORTED_BY_CALLBACK.
CURLcode performTransfer(CURL *easy, const AbortSignal *abort);

} // namespace korvel
