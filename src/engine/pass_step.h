#pragma once

// The pass-through check: beside the judge's own request, a working proxy is asked for the judge
// with a GET that carries a query parameter, a cookie, a Referer and a User-Agent, and with a
// POST that carries a body; the judge's echo of each tells which of them the proxy passed on
// unchanged, which it stripped and which it rewrote.

#include "engine/check_steps.h"
#include "lists/pass_report.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace korvel {

enum class PassRequest : quint8 { Get, Post };
inline constexpr std::array<PassRequest, 2> kPassRequests { PassRequest::Get, PassRequest::Post };

// Makes a judge's request, as ProbeTransfer::prepareJudge() left it, carry the request's items.
void carryPassItems(ProbeTransfer &judge, PassRequest request);

// What an echo of the request says of the items it carried: an echo of Korvel's own judge, or
// of another whose reply parseJudgeReply() reads (the headers' items only).
void readPassEcho(std::string_view echo, PassRequest request, PassReport &report);

// The two requests of one check while they run, and what they found.
struct PassCheck {
    std::array<std::unique_ptr<ProbeTransfer>, kPassRequests.size()> requests;
    PassReport report;

    // Reads the transfer's end when it is one of the requests, and says whether it was. A reply
    // that is not the judge's echo of the request (the token missing) leaves its items unknown.
    bool transferDone(CURL *easy, CURLcode code);
    std::vector<CURL *> handles() const;
};

} // namespace korvel
