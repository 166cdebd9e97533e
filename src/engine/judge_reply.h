#pragma once

#include "lists/proxy_record.h"

#include <QString>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

// What a judge saw of one request: the address it came from and its headers.
struct JudgeEcho {
    // The peer address, as the judge wrote it.
    QString remote;
    // Names as the judge wrote them; a judge that reports CGI variables (HTTP_X_FORWARDED_FOR)
    // has them turned back into header names (X-Forwarded-For).
    std::vector<std::pair<QString, QString>> headers;

    // The value of the first header of that name, compared without regard to case.
    std::optional<QString> header(QStringView name) const;
};

// Reads a judge's reply: Korvel's own judge ({"remote", "headers", "token"}), httpbin style
// ({"origin", "headers"}) or azenv style ("REMOTE_ADDR = …" lines). Nothing when the reply is
// none of them.
std::optional<JudgeEcho> parseJudgeReply(std::string_view body);

// Compares what reached the judge through a proxy with what reached it directly (the baseline)
// from the client at ownAddress. A header the baseline carries with the same value says nothing
// about the proxy and is left out.
Anonymity classifyAnonymity(
    const JudgeEcho &throughProxy, const JudgeEcho &baseline, const QString &ownAddress);

// The IP addresses a header value names, in any of the forms proxies write them: lists, ports,
// "for=" pairs, quotes, IPv6 in brackets; each in its standard text form.
std::vector<QString> addressesIn(QStringView value);

// The standard text form of an IP address, or nothing for any other text.
std::optional<QString> normalAddress(QStringView text);

} // namespace korvel
