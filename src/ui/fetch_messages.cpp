#include "ui/fetch_messages.h"

#include <QCoreApplication>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// Each text under the name its translation is kept by.
QString tr(const char *text)
{
    return QCoreApplication::translate("ListFetch", text);
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
        return u"%1 MiB"_s.arg(bytes / (kKiB * kKiB));
    if (bytes >= kKiB && bytes % kKiB == 0)
        return u"%1 KiB"_s.arg(bytes / kKiB);
    return tr("%1 字节").arg(bytes);
}

QString seconds(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000.0, 'g', 3);
}

} // namespace

QString fetchErrorText(const FetchError &error)
{
    switch (error.failure) {
    case FetchFailure::None:
        return {};
    case FetchFailure::NotHttpUrl:
        return tr("只支持 http 和 https 网址");
    case FetchFailure::CannotStart:
        return tr("无法开始下载");
    case FetchFailure::TooLarge:
        return tr("列表超过大小上限（%1）").arg(sizeText(error.maxBytes));
    case FetchFailure::HttpStatus:
        return tr("服务器回复 HTTP %1").arg(error.httpStatus);
    case FetchFailure::ConnectionRefused:
        return tr("无法连接到服务器：连接被拒绝");
    case FetchFailure::CannotConnect:
        return tr("无法连接到服务器");
    case FetchFailure::CannotResolveHost:
        return tr("无法解析服务器的主机名");
    case FetchFailure::CannotResolveProxy:
        return tr("无法解析代理服务器的主机名");
    case FetchFailure::TimedOut:
        return tr("下载超时（%1 秒内未完成）").arg(seconds(error.timeout));
    case FetchFailure::CertificateRejected:
        return tr("服务器证书验证失败");
    case FetchFailure::CaFileUnreadable:
        return tr("无法读取 CA 证书文件");
    case FetchFailure::TlsHandshakeFailed:
        return tr("TLS 握手失败");
    case FetchFailure::RedirectRefused:
        return tr("服务器重定向到 http 和 https 以外的协议，已拒绝");
    case FetchFailure::TooManyRedirects:
        return tr("重定向次数过多");
    case FetchFailure::Cancelled:
        return tr("下载已取消");
    case FetchFailure::NoReply:
        return tr("服务器没有回复");
    case FetchFailure::CannotDecompress:
        return tr("无法解压服务器发来的数据");
    case FetchFailure::MalformedUrl:
        return tr("网址格式不正确");
    case FetchFailure::Other:
        break;
    }
    return tr("下载失败（%1）").arg(error.detail);
}

} // namespace korvel
