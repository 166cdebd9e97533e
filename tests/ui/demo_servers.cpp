// Servers on this machine for a demonstration run of the real program (scripts/screenshot): a
// test page, an HTTPS test server, a lookup service that places each address in a city, and
// proxies that answer after different delays. Writes a sample list and a settings file that point
// the program at them, then serves until its standard input closes (at most two minutes).
#include "local_servers.h"
#include "tls_page_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvel::test;

namespace {

struct Place {
    const char *country;
    const char *province;
    const char *city;
};

// Where the lookup service places each address; the others it does not know.
const std::map<std::string, Place> kPlaces = {
    { "127.0.0.1", { "中国", "北京", "北京" } },
    { "127.0.0.2", { "中国", "上海", "上海" } },
    { "127.0.0.3", { "中国", "广东", "广州" } },
    { "127.0.0.4", { "中国", "广东", "深圳" } },
    { "127.0.0.5", { "中国", "浙江", "杭州" } },
    { "127.0.0.6", { "中国", "四川", "成都" } },
    { "127.0.0.7", { "中国", "江苏", "南京" } },
    { "127.0.0.8", { "中国", "湖北", "武汉" } },
    { "127.0.0.9", { "日本", "东京都", "东京" } },
    { "127.0.0.10", { "日本", "大阪府", "大阪" } },
    { "127.0.0.11", { "美国", "加利福尼亚州", "洛杉矶" } },
    { "127.0.0.12", { "美国", "纽约州", "纽约" } },
    { "127.0.0.13", { "德国", "黑森州", "法兰克福" } },
    { "127.0.0.14", { "新加坡", "新加坡", "新加坡" } },
    { "127.0.0.15", { "中国", "香港", "香港" } },
    { "127.0.0.16", { "韩国", "首尔", "首尔" } },
};

LookupReply placeIn(const std::string &ip)
{
    const auto place = kPlaces.find(ip);
    if (place == kPlaces.end())
        return { R"({"ret":-1})" };
    const Place &p = place->second;
    return { std::string(R"({"ret":1,"country":")") + p.country + R"(","province":")" + p.province
        + R"(","city":")" + p.city + R"(","isp":"电信"})" };
}

void waitForStdinToClose()
{
    // Reads on a thread of its own, so that the time limit holds even if nobody closes it.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([closed] {
        while (std::getchar() != EOF) { }
        closed->set_value();
    }).detach();
    done.wait_for(std::chrono::minutes(2));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: korvel_demo_servers LIST_FILE SETTINGS_FILE\n", stderr);
        return 2;
    }
    TestPageServer page;
    TlsPageServer tls;
    LookupService lookup(placeIn);
    // Working proxies, two addresses each, from quick to slow; then some that fail in their own
    // ways. A few threads make the run last long enough to be seen in progress.
    std::vector<std::unique_ptr<ScriptedProxy>> proxies;
    const int delays[] = { 40, 90, 150, 260, 420, 700, 1200, 2000 };
    int address = 0;
    for (const int delay : delays) {
        proxies.push_back(std::make_unique<ScriptedProxy>(
            ProxyScript { ProxyMode::Answer, std::chrono::milliseconds(delay) }, 2, address));
        address += 2;
    }
    for (const ProxyMode mode : { ProxyMode::Status502, ProxyMode::Status407, ProxyMode::Silent }) {
        proxies.push_back(std::make_unique<ScriptedProxy>(
            ProxyScript { mode, std::chrono::milliseconds(300) }, 2, address));
        address += 2;
    }

    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (const std::unique_ptr<ScriptedProxy> &proxy : proxies) {
        for (int a = 0; a < 2; ++a)
            list.write((proxy->address(a) + u':' + proxy->portText() + u"\r\n"_s).toUtf8());
    }
    // Two that refuse the connection.
    for (int a = address; a < address + 2; ++a)
        list.write(
            (loopbackAddress(a) + u':' + QString::number(refusedPort()) + u"\r\n"_s).toUtf8());
    list.close();

    QSettings settings(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
    settings.setValue(u"SERVER/TestServer"_s, page.hostPort());
    settings.setValue(u"SERVER/HttpsTestServer"_s, tls.hostPort());
    settings.setValue(u"SERVER/CaFile"_s, TlsPageServer::caFile());
    settings.setValue(u"SERVER/LookupHost"_s, lookup.hostPort());
    settings.setValue(u"SETTING/ThreadNumber"_s, 4);
    settings.setValue(u"SETTING/TimeOut"_s, 3);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return 1;

    std::cout << "ready" << std::endl;
    waitForStdinToClose();
    return 0;
}
