#include "lists/record_codes.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// A value with the code the list formats write and, for a status, the text they write beside it.
template<typename Value> struct Named {
    Value value;
    const char16_t *code;
    // UTF-8, the source text of its translation.
    const char *text;
};

template<typename Value, size_t N>
const Named<Value> &namedOf(const Named<Value> (&table)[N], Value value)
{
    for (const Named<Value> &entry : table) {
        if (entry.value == value)
            return entry;
    }
    return table[0];
}

template<typename Value, size_t N>
std::optional<Value> valueOfCode(const Named<Value> (&table)[N], QStringView code)
{
    for (const Named<Value> &entry : table) {
        if (code == QStringView(entry.code))
            return entry.value;
    }
    return std::nullopt;
}

const Named<CheckStatus> kStatuses[] = {
    { CheckStatus::NotChecked, u"", "" },
    { CheckStatus::Answered, u"", "" },
    { CheckStatus::Works, u"works", QT_TRANSLATE_NOOP("Columns", "可用") },
    { CheckStatus::ContentMismatch, u"content_mismatch", QT_TRANSLATE_NOOP("Columns", "内容不符") },
    { CheckStatus::AuthRequired, u"auth_required", QT_TRANSLATE_NOOP("Columns", "需要认证") },
    { CheckStatus::AuthFailed, u"auth_failed", QT_TRANSLATE_NOOP("Columns", "认证失败") },
    { CheckStatus::Refused, u"refused", QT_TRANSLATE_NOOP("Columns", "拒绝连接") },
    { CheckStatus::Timeout, u"timeout", QT_TRANSLATE_NOOP("Columns", "超时") },
    { CheckStatus::BadGateway, u"bad_gateway", QT_TRANSLATE_NOOP("Columns", "网关错误") },
    { CheckStatus::HttpError, u"http_error", QT_TRANSLATE_NOOP("Columns", "回复异常") },
    { CheckStatus::NotProxy, u"not_proxy", QT_TRANSLATE_NOOP("Columns", "协议不符") },
    { CheckStatus::Invalid, u"invalid", QT_TRANSLATE_NOOP("Columns", "地址无效") },
    { CheckStatus::TlsProxy, u"tls_proxy", QT_TRANSLATE_NOOP("Columns", "TLS 代理") },
    { CheckStatus::ProxyCertificate, u"proxy_certificate",
        QT_TRANSLATE_NOOP("Columns", "证书无效") },
};

const Named<Anonymity> kAnonymities[] = {
    { Anonymity::Unknown, u"", "" },
    { Anonymity::Transparent, u"transparent", "" },
    { Anonymity::Anonymous, u"anonymous", "" },
    { Anonymity::Elite, u"elite", "" },
};

} // namespace

QString statusCode(CheckStatus status)
{
    return QString::fromUtf16(namedOf(kStatuses, status).code);
}

std::optional<CheckStatus> statusFromCode(QStringView code)
{
    return valueOfCode(kStatuses, code);
}

QString statusText(const CheckResult &result)
{
    const char *source = namedOf(kStatuses, result.status).text;
    QString text = *source ? QCoreApplication::translate("Columns", source) : QString();
    if (result.status == CheckStatus::HttpError && result.httpStatus > 0)
        text += u" ("_s + QString::number(result.httpStatus) + u')';
    return text;
}

QString anonymityCode(Anonymity anonymity)
{
    return QString::fromUtf16(namedOf(kAnonymities, anonymity).code);
}

std::optional<Anonymity> anonymityFromCode(QStringView code)
{
    return valueOfCode(kAnonymities, code);
}

} // namespace korvel
