#include "engine/judge_step.h"

#include "engine/transfer.h"

#include <QRandomGenerator>

namespace korvel {

namespace {

constexpr size_t kMaxEcho = 64 * 1024;

// Returning less than was offered makes libcurl end the transfer with CURLE_WRITE_ERROR, so an
// oversized reply fails as a whole instead of being parsed in part.
size_t keepEcho(char *data, size_t size, size_t count, void *user)
{
    auto &body = *static_cast<std::string *>(user);
    const size_t length = size * count;
    if (body.size() + length > kMaxEcho)
        return 0;
    body.append(data, length);
    return length;
}

bool holds(const std::string &body, const QByteArray &token)
{
    // An empty token would be found in any body, so it counts as not held.
    return !token.isEmpty()
        && body.find(token.constData(), 0, size_t(token.size())) != std::string::npos;
}

} // namespace

QByteArray newJudgeToken()
{
    QRandomGenerator *random = QRandomGenerator::global();
    // Padding keeps the token at 32 hex digits even when a number is small: 255 becomes
    // 00000000000000ff.
    return QByteArray::number(random->generate64(), 16).rightJustified(16, '0')
        + QByteArray::number(random->generate64(), 16).rightJustified(16, '0');
}

std::optional<JudgeBaseline> askJudgeDirectly(const QByteArray &judgeUrl,
    std::chrono::milliseconds timeout, const AbortSignal *abort, RunNotice &why)
{
    EasyHandle easy = newHttpHandle(timeout);
    if (!easy) {
        why = RunNotice { NoticeCode::JudgeOutOfMemory, {}, 0, {} };
        return std::nullopt;
    }
    CURL *h = easy.get();
    const QByteArray token = newJudgeToken();
    const QByteArray url = judgeRequestUrl(judgeUrl, token);
    const QByteArray tokenHeader = "X-Korvel-Token: " + token;
    const CurlList headers(curl_slist_append(nullptr, tokenHeader.constData()));
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepEcho);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode code = performTransfer(h, abort);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        why = RunNotice { NoticeCode::JudgeTransferFailed,
            QString::fromUtf8(curl_easy_strerror(code)), 0, {} };
        return std::nullopt;
    }
    std::optional<JudgeEcho> echo = parseJudgeReply(body);
    const std::optional<QString> own = echo ? normalAddress(echo->remote) : std::nullopt;
    if (status < 200 || status >= 300 || !holds(body, token) || !own) {
        why = RunNotice { NoticeCode::JudgeNotEcho, {}, status, {} };
        return std::nullopt;
    }
    return JudgeBaseline { std::move(*echo), *own };
}

JudgeFinding readJudgeReply(
    const ProbeTransfer &judge, CURLcode code, const std::optional<JudgeBaseline> &baseline)
{
    JudgeFinding finding;
    const ProbeOutcome reply = judge.finish(code);
    // A reply cut short by the time-out says nothing either way.
    if (reply.status != CheckStatus::Works || (code != CURLE_OK && code != CURLE_WRITE_ERROR))
        return finding;
    finding.replied = true;
    finding.echoed = holds(judge.body, judge.token);
    if (!finding.echoed)
        return finding;
    const std::optional<JudgeEcho> echo = parseJudgeReply(judge.body);
    if (!echo)
        return finding;
    finding.exitIp = normalAddress(echo->remote).value_or(QString());
    // Without a baseline there is nothing to compare with, so the anonymity stays Unknown while
    // the exit address is still reported.
    if (baseline)
        finding.anonymity = classifyAnonymity(*echo, baseline->echo, baseline->ownAddress);
    return finding;
}

} // namespace korvel
