#pragma once

#include "engine/abort_signal.h"
#include "engine/check_steps.h"
#include "engine/judge_reply.h"
#include "engine/run_notice.h"
#include "lists/proxy_record.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace korvel {

// What reaches the judge with no proxy at all, learnt once at Start.
struct JudgeBaseline {
    JudgeEcho echo;
    // The client's own address as the judge sees it, in its standard form.
    QString ownAddress;
};

// A fresh random token for one judge request.
QByteArray newJudgeToken();

// Asks the judge directly, with no proxy (not even one from the environment). Nothing, with why
// in the notice, when no reply that is the judge's echo of this request came back.
std::optional<JudgeBaseline> askJudgeDirectly(const QByteArray &judgeUrl,
    std::chrono::milliseconds timeout, const AbortSignal *abort, RunNotice &why);

JudgeFinding readJudgeReply(
    const ProbeTransfer &judge, CURLcode code, const std::optional<JudgeBaseline> &baseline);

} // namespace korvel
