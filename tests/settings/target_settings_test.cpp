#include "settings/target_settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel {
namespace {

SiteTarget target(const QString &line)
{
    return parseTargetLine(line).target.value();
}

TEST(TargetSettingsTest, WritesAndReadsTheTargetsGroup)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"korvel.ini"_s);
    const std::vector<SiteTarget> targets {
        target(u"shop=https://shop.example/cart,match=Welcome, friend"_s),
        target(u"orders=http://a.example/o,regex=#\\d{3,5},status=200-404"_s),
        target(u"form=http://a.example/f,method=POST,body=a=1,header=Referer: http://x/"_s),
        target(u"big=http://a.example/file,speed"_s),
    };
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(u"TARGETS/stale"_s, u"http://old.example/"_s);
        writeTargets(settings, targets);
    }
    QSettings settings(path, QSettings::IniFormat);
    int skipped = -1;
    const std::vector<SiteTarget> read = readTargets(settings, &skipped);
    EXPECT_EQ(skipped, 0);
    // Kept by name, in the order of the names; what was there before is gone.
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0], targets[3]);
    EXPECT_EQ(read[1], targets[2]);
    EXPECT_EQ(read[2], targets[1]);
    EXPECT_EQ(read[3], targets[0]);
    EXPECT_EQ(speedPageUrl(read), u"http://a.example/file"_s);
}

TEST(TargetSettingsTest, ReadsLinesWrittenByHandAndSkipsBadOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"korvel.ini"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[TARGETS]\nshop=https://shop.example/cart,match=Welcome\nbroken=ftp://x/\n"
               "bad%20name=http://a.example/\nbig=http://a.example/file,speed\n"
               "huge=http://a.example/huge,speed\n");
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    int skipped = 0;
    const std::vector<SiteTarget> read = readTargets(settings, &skipped);
    // The second speed page is refused like a bad line.
    EXPECT_EQ(skipped, 3);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], target(u"big=http://a.example/file,speed"_s));
    EXPECT_EQ(read[1], target(u"shop=https://shop.example/cart,match=Welcome"_s));
}

} // namespace
} // namespace korvel
