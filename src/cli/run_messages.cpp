#include "cli/run_messages.h"

#include <QDir>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

QString locationCause(const LocationError &error)
{
    switch (error.fault) {
    case LocationFault::None:
        return {};
    case LocationFault::NoPath:
        return u"No location database file is set"_s;
    case LocationFault::FileMissing:
        return u"The file does not exist"_s;
    case LocationFault::NotRegularFile:
        return u"This is not a regular file"_s;
    case LocationFault::CannotOpen:
        return u"Cannot open the file (%1)"_s.arg(error.detail);
    case LocationFault::TooShort:
        return u"The file is too short to be a location database"_s;
    case LocationFault::CannotMap:
        return u"Cannot read the file (%1)"_s.arg(error.detail);
    case LocationFault::BadHeaderLength:
        return u"The header length is wrong: the file is damaged or not a location database"_s;
    case LocationFault::HeaderNotJson:
        return u"The header is not valid JSON: the file is damaged or not a location database"_s;
    case LocationFault::SizeMismatch:
        return u"The file size does not match its header: the file is damaged or incomplete"_s;
    case LocationFault::NodeCountMismatch:
        return u"The node count does not match the file size: the file is damaged"_s;
    case LocationFault::NoIpVersion:
        return u"The header names no IP version: the file is damaged or not a location "
               u"database"_s;
    case LocationFault::NoFieldList:
        return u"The header has no field list: the file is damaged or not a location database"_s;
    case LocationFault::NoChineseData:
        return u"The database has no Chinese (CN) data"_s;
    case LocationFault::MissingField:
        return u"The database lacks the field %1"_s.arg(error.detail);
    }
    return {};
}

QString judgeSilent(const QString &why)
{
    return u"The judge did not answer (%1); anonymity is unknown for this run"_s.arg(why);
}

QString settingRefused(const char *setting, const QString &value, const char *expected)
{
    return u"The %1 \"%2\" is not %3; the test did not start"_s.arg(
        QLatin1StringView(setting), value, QLatin1StringView(expected));
}

} // namespace

QString locationErrorText(const LocationError &error)
{
    const QString cause = locationCause(error);
    if (error.path.isEmpty())
        return cause;
    return u"Cannot use the location database %1: %2"_s.arg(
        QDir::toNativeSeparators(error.path), cause);
}

QString runNoticeText(const RunNotice &notice)
{
    switch (notice.code) {
    case NoticeCode::JudgeOutOfMemory:
        return judgeSilent(u"out of memory"_s);
    case NoticeCode::JudgeTransferFailed:
        return judgeSilent(notice.detail);
    case NoticeCode::JudgeNotEcho:
        return judgeSilent(u"the reply is not the judge's page (HTTP %1)"_s.arg(notice.number));
    case NoticeCode::BadTestServer:
        return settingRefused("test server", notice.detail, R"("host" or "host:port")");
    case NoticeCode::BadHttpsTestServer:
        return settingRefused("HTTPS test server", notice.detail, R"("host" or "host:port")");
    case NoticeCode::UnreadableCaFile:
        return u"The certificate file \"%1\" cannot be read; the test did not start"_s.arg(
            notice.detail);
    case NoticeCode::BadLookupHost:
        return settingRefused("lookup server", notice.detail, R"("host" or "host:port")");
    case NoticeCode::BadTestUrl:
        return settingRefused("test URL", notice.detail, "an http URL");
    case NoticeCode::BadJudgeUrl:
        return settingRefused("judge URL", notice.detail, "an http or https URL");
    case NoticeCode::LocationUnusable:
        return locationErrorText(notice.location);
    case NoticeCode::LocationDamaged:
        return u"The location database %1 has damaged records; %2 lookups found nothing"_s
            .arg(QDir::toNativeSeparators(notice.detail))
            .arg(notice.number);
    }
    return {};
}

} // namespace korvel::cli
