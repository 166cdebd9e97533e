#pragma once

#include "engine/abort_signal.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>

namespace korvel {

struct EasyHandleDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// An easy handle with what every check shares: no signals, only http, no redirects, our agent
// name, and the time-out bounding the whole transfer.
EasyHandle newHttpHandle(std::chrono::milliseconds timeout);

// Runs one transfer to its end. An abort signal that is or becomes triggered ends it at once
// with CURLE_ABORTED_BY_CALLBACK.
CURLcode performTransfer(CURL *easy, const AbortSignal *abort);

// Runs the transfers side by side on this thread, each to its end; results[i] is the outcome
// of easies[i], and finished(i), when given, is called as soon as that one is over. An abort
// ends them all at once.
void performTransfers(std::span<CURL *const> easies, std::span<CURLcode> results,
    const AbortSignal *abort, const std::function<void(size_t)> &finished = {});

} // namespace korvel
