#pragma once

#include "lists/proxy_record.h"

#include <QString>

#include <optional>

namespace korvel {

// A status as the list formats write it ("works", "auth_required", …; empty before a check) and
// as a CSV file's status text and the status column give it ("可用", …, "回复异常 (403)", in
// the interface's language when it has a translation).
QString statusCode(CheckStatus status);
std::optional<CheckStatus> statusFromCode(QStringView code);
QString statusText(const CheckResult &result);
// An anonymity as the list formats write it ("transparent", "anonymous", "elite"; empty when
// unknown).
QString anonymityCode(Anonymity anonymity);
std::optional<Anonymity> anonymityFromCode(QStringView code);

} // namespace korvel
