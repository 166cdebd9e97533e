#include "engine/pass_step.h"

#include "engine/judge_reply.h"
#include "engine/judge_step.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// What the requests carry: plain ASCII, so that every judge writes it back byte for byte, with
// characters in the query and the body that a proxy decoding and encoding anew could change.
const QString kQueryName = u"korvel_pass"_s;
const QString kQueryValue = u"through & back/1+1"_s;
constexpr char kQuery[] = "korvel_pass=through%20%26%20back%2F1%2B1";
const QString kCookiePair = u"korvel_pass=kept-1"_s;
const QString kReferer = u"http://korvel.invalid/pass-through?from=1"_s;
const QString kUserAgent = u"Mozilla/5.0 (X11; Linux x86_64) KorvelPassThrough/1"_s;
constexpr char kBody[] = "korvel_pass=body&text=through+%26+back";

// Unchanged when it arrived as sent, stripped when it did not arrive.
PassState stateOf(const std::optional<QString> &arrived, const QString &sent)
{
    if (!arrived)
        return PassState::Stripped;
    return *arrived == sent ? PassState::Unchanged : PassState::Rewritten;
}

// A cookie is one pair of the header's, which may carry others of the proxy's or the judge's.
PassState cookieState(const std::optional<QString> &header)
{
    if (!header)
        return PassState::Stripped;
    const QStringList pairs = header->split(u';');
    for (const QString &pair : pairs) {
        if (pair.trimmed() == kCookiePair)
            return PassState::Unchanged;
    }
    return PassState::Rewritten;
}

void readQuery(const QJsonObject &echo, PassReport &report)
{
    const QJsonValue query = echo.value(u"query"_s);
    if (!query.isString())
        return;
    const QUrlQuery items(query.toString());
    const bool arrived = items.hasQueryItem(kQueryName);
    report.set(PassItem::Query,
        stateOf(arrived ? std::optional(items.queryItemValue(kQueryName, QUrl::FullyDecoded))
                        : std::nullopt,
            kQueryValue));
}

void readBody(const QJsonObject &echo, PassReport &report)
{
    const QJsonValue body = echo.value(u"body"_s);
    if (!body.isString())
        return;
    const QString text = body.toString();
    report.set(PassItem::Body,
        stateOf(text.isEmpty() ? std::nullopt : std::optional(text), QString::fromLatin1(kBody)));
}

} // namespace

void carryPassItems(ProbeTransfer &judge, PassRequest request)
{
    CURL *h = judge.easy.get();
    if (request == PassRequest::Post) {
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, kBody);
        return;
    }
    judge.url += '&';
    judge.url += kQuery;
    curl_easy_setopt(h, CURLOPT_URL, judge.url.constData());
    curl_easy_setopt(h, CURLOPT_COOKIE, kCookiePair.toLatin1().constData());
    curl_easy_setopt(h, CURLOPT_REFERER, kReferer.toLatin1().constData());
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.toLatin1().constData());
}

void readPassEcho(std::string_view echo, PassRequest request, PassReport &report)
{
    const QJsonObject own
        = QJsonDocument::fromJson(QByteArray::fromRawData(echo.data(), qsizetype(echo.size())))
              .object();
    if (request == PassRequest::Post) {
        readBody(own, report);
        return;
    }
    readQuery(own, report);
    const std::optional<JudgeEcho> headers = parseJudgeReply(echo);
    if (!headers)
        return;
    report.set(PassItem::Cookie, cookieState(headers->header(u"Cookie")));
    report.set(PassItem::Referer, stateOf(headers->header(u"Referer"), kReferer));
    report.set(PassItem::UserAgent, stateOf(headers->header(u"User-Agent"), kUserAgent));
}

bool PassCheck::transferDone(CURL *easy, CURLcode code)
{
    for (const PassRequest request : kPassRequests) {
        std::unique_ptr<ProbeTransfer> &transfer = requests[size_t(request)];
        if (!transfer || transfer->easy.get() != easy)
            continue;
        if (readJudgeReply(*transfer, code, std::nullopt).echoed)
            readPassEcho(transfer->body, request, report);
        transfer.reset();
        return true;
    }
    return false;
}

std::vector<CURL *> PassCheck::handles() const
{
    std::vector<CURL *> easies;
    for (const std::unique_ptr<ProbeTransfer> &transfer : requests) {
        if (transfer)
            easies.push_back(transfer->easy.get());
    }
    return easies;
}

} // namespace korvel
