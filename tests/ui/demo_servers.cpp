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

const std::map<std::string, std::string> kCities = {
    { "127.0.0.1", "北京" },
    { "127.0.0.2", "上海" },
    { "127.0.0.3", "广州" },
    { "127.0.0.4", "深圳" },
    { "127.0.0.5", "杭州" },
    { "127.0.0.6", "成都" },
    { "127.0.0.7", "南京" },
    { "127.0.0.8", "武汉" },
};

LookupReply placeIn(const std::string &ip)
{
    const auto city = kCities.find(ip);
    if (city == kCities.end())
        return { R"({"ret":-1})" };
    return { R"({"ret":1,"country":"中国","province":")" + city->second + R"(","city":")"
        + city->second + R"(","isp":"电信"})" };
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
    // Two proxies on each of three pairs of addresses, each pair with its own delay.
    std::vector<std::unique_ptr<ScriptedProxy>> proxies;
    const int delays[] = { 40, 120, 260 };
    for (int i = 0; i < 3; ++i)
        proxies.push_back(std::make_unique<ScriptedProxy>(
            ProxyScript { ProxyMode::Answer, std::chrono::milliseconds(delays[i]) }, 2, 2 * i));

    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < 3; ++i) {
        for (int a = 0; a < 2; ++a)
            list.write(
                (proxies[size_t(i)]->address(a) + u':' + proxies[size_t(i)]->portText() + u"\r\n"_s)
                    .toUtf8());
    }
    // Two that refuse the connection.
    for (int a = 6; a < 8; ++a)
        list.write(
            (loopbackAddress(a) + u':' + QString::number(refusedPort()) + u"\r\n"_s).toUtf8());
    list.close();

    QSettings settings(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
    settings.setValue(u"SERVER/TestServer"_s, page.hostPort());
    settings.setValue(u"SERVER/HttpsTestServer"_s, tls.hostPort());
    settings.setValue(u"SERVER/CaFile"_s, TlsPageServer::caFile());
    settings.setValue(u"SERVER/LookupHost"_s, lookup.hostPort());
    settings.setValue(u"SETTING/ThreadNumber"_s, 10);
    settings.setValue(u"SETTING/TimeOut"_s, 2);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return 1;

    std::cout << "ready" << std::endl;
    waitForStdinToClose();
    return 0;
}
