#pragma once
// One proxy, daemon or scripted server, that a test checks: whichever kind it is, the test asks
// it the same things.

#include "local_servers.h"
#include "proxy_daemons.h"
#include "socks_proxy.h"

#include <QString>

#include <memory>

namespace korvel::test {

class ServerUnderTest {
public:
    static ServerUnderTest daemon(std::unique_ptr<ProxyDaemon> daemon)
    {
        ServerUnderTest server;
        server.m_daemon = std::move(daemon);
        return server;
    }
    static ServerUnderTest tinyproxy(bool viaHeader = false, bool xTinyproxy = false)
    {
        ServerUnderTest server;
        server.m_tinyproxy = std::make_unique<Tinyproxy>(viaHeader, xTinyproxy);
        return server;
    }
    static ServerUnderTest scripted(ProxyMode mode)
    {
        ServerUnderTest server;
        server.m_scripted = std::make_unique<ScriptedProxy>(ProxyScript { mode });
        return server;
    }
    static ServerUnderTest socks(const SocksScript &script)
    {
        ServerUnderTest server;
        server.m_socks = std::make_unique<ScriptedSocksProxy>(script);
        return server;
    }
    // A port of 127.0.0.1 that nothing listens on.
    static ServerUnderTest refused()
    {
        ServerUnderTest server;
        server.m_refusedPort = refusedPort();
        return server;
    }

    // Why the server cannot be had on this machine; empty when it can.
    QString skipReason() const
    {
        if (m_daemon && !m_daemon->installed())
            return m_daemon->error();
        if (m_tinyproxy && !Tinyproxy::installed())
            return QStringLiteral("tinyproxy is not installed");
        return {};
    }
    // Why it did not come up; empty when it did.
    QString failure() const
    {
        if (m_daemon && !m_daemon->ok())
            return m_daemon->error();
        if (m_tinyproxy && !m_tinyproxy->available())
            return QStringLiteral("tinyproxy did not start");
        if (m_socks && !m_socks->ok())
            return QStringLiteral("the SOCKS server did not start");
        return {};
    }
    int port() const
    {
        if (m_daemon)
            return m_daemon->port();
        if (m_tinyproxy)
            return m_tinyproxy->port();
        if (m_scripted)
            return m_scripted->port();
        if (m_socks)
            return m_socks->port();
        return m_refusedPort;
    }

private:
    ServerUnderTest() = default;

    std::unique_ptr<ProxyDaemon> m_daemon;
    std::unique_ptr<Tinyproxy> m_tinyproxy;
    std::unique_ptr<ScriptedProxy> m_scripted;
    std::unique_ptr<ScriptedSocksProxy> m_socks;
    int m_refusedPort = 0;
};

} // namespace korvel::test
