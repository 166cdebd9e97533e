#pragma once

#include "location/location_database.h"

#include <QMetaType>
#include <QString>

namespace korvel {

// What a run tells its owner beside its results: why it did not start (a server or URL its
// settings name cannot be used), why anonymity stays unknown (the judge did not answer), or why
// locations stay empty or partly empty.
enum class NoticeCode {
    JudgeOutOfMemory,
    JudgeTransferFailed, // detail: libcurl's reason
    JudgeNotEcho, // number: the reply's HTTP status
    BadTestServer, // detail: the setting's value, as are the next five
    BadHttpsTestServer,
    UnreadableCaFile,
    BadLookupHost,
    BadTestUrl,
    BadJudgeUrl,
    LocationUnusable, // location: why the offline database could not be opened
    LocationDamaged, // detail: the database's path; number: the lookups that found nothing
};

struct RunNotice {
    NoticeCode code = NoticeCode::JudgeOutOfMemory;
    QString detail;
    qint64 number = 0;
    LocationError location;
};

} // namespace korvel

Q_DECLARE_METATYPE(korvel::RunNotice)
