/*
 * Builds the sample database that tests look addresses up in, and writes database bytes to disk
 * for LocationDatabase to open.
 */
#include "sample_database.h"

using namespace Qt::StringLiterals;

namespace korvel::test {

QStringList values(const Location &location)
{
    // Positions that Location has no field for get fixed filler.
    return { location.country, location.province, location.city, QString(), u"owner"_s,
        location.isp, u"CN"_s, u"AS"_s };
}

IpdbWriter sampleWriter()
{
    IpdbWriter writer;
    writer.add(u"202.96.128.0/18"_s, values(kGuangzhou));
    writer.add(u"10.0.0.0/8"_s, values(kLan));
    writer.add(u"10.1.2.0/24"_s, values(kLanOffice));
    writer.add(u"127.0.0.0/8"_s, values(kLoopback));
    writer.add(u"::1/128"_s, values(kLoopback));
    writer.add(u"255.255.255.255/32"_s, values(kBroadcast));
    writer.add(u"2001:db8::/32"_s, values(kDocumentation));
    writer.add(u"2001:db8:1::/48"_s, values(kDocumentationLab));
    return writer;
}

QString DatabaseFiles::write(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QString::number(++m_count) + u".ipdb"_s);
    // A failed write gives an empty path, which open() passes on.
    return writeFile(path, bytes) ? path : QString();
}

std::shared_ptr<const LocationDatabase> DatabaseFiles::open(
    const QByteArray &bytes, LocationError *error)
{
    return LocationDatabase::open(write(bytes), error);
}

} // namespace korvel::test
