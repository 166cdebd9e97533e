#pragma once

#include "ipdb_writer.h"
#include "location/location_database.h"

#include <QTemporaryDir>

#include <memory>

namespace korvel::test {

// Field values in the writer's default field order, from the four the reader fills.
QStringList values(const Location &location);

// A small database with known IPv4 and IPv6 ranges, nested ones among them.
IpdbWriter sampleWriter();

// Its locations. Inline, so that tables of cases elsewhere may use them in their own static
// initialisation.
inline const Location kGuangzhou { QStringLiteral("中国"), QStringLiteral("广东"),
    QStringLiteral("广州"), QStringLiteral("电信") };
inline const Location kLan { QStringLiteral("局域网"), {}, {}, {} };
inline const Location kLanOffice { QStringLiteral("局域网"), QStringLiteral("办公室"),
    QStringLiteral("三楼"), QStringLiteral("内网") };
inline const Location kLoopback { QStringLiteral("本机地址"), {}, {}, {} };
inline const Location kBroadcast { QStringLiteral("广播地址"), {}, {}, QStringLiteral("—") };
inline const Location kDocumentation { QStringLiteral("文档示例"), QStringLiteral("北京"),
    QStringLiteral("北京"), QStringLiteral("𠀋网络") };
inline const Location kDocumentationLab { QStringLiteral("文档示例"), QStringLiteral("上海"),
    QStringLiteral("浦东"), QStringLiteral("实验室") };

// Writes databases into a temporary folder and opens them.
class DatabaseFiles {
public:
    QString write(const QByteArray &bytes);
    std::shared_ptr<const LocationDatabase> open(
        const QByteArray &bytes, LocationError *error = nullptr);

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

} // namespace korvel::test
