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

// The system's certificate bundle as libcurl was built to read it; null when there is none to
// read, and libcurl's own defaults apply.
const char *systemCaBundle();
// Trusts the certificates in caFile alone, read once for every transfer of a multi handle;
// nothing for null.
void useCaFile(CURL *easy, const char *caFile);

// An easy handle with what every check shares: no signals, only http, no redirects, our agent
// name, the time-out bounding the whole transfer, and the system's certificates read once per
// multi handle. A name still being resolved when the
// transfer ends is left to its resolver thread, which is not waited for.
EasyHandle newHttpHandle(std::chrono::milliseconds timeout);

// Runs one transfer to its end. An abort signal that is or becomes triggered ends it at once
// with CURLE_ABORTED_BY_CALLBACK.
CURLcode performTransfer(CURL *easy, const AbortSignal *abort);

} // namespace korvel
