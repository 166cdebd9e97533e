#pragma once

// A SOCKS4, SOCKS4a and SOCKS5 server on 127.0.0.1 that answers per a script, for what real
// daemons cannot be made to do. It stands alone as TlsPageServer does, since it reads raw bytes
// and relays a tunnel, which LocalServer's Connection does not offer. It relays only to targets
// in 127.0.0.0/8 and resolves no name but "localhost"; every other target gets a failure reply
// before any connection is tried.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {

enum class SocksMode {
    // Grants the request and relays the tunnel to the target.
    Grant,
    // A failure reply: 0x5B for SOCKS4, failureCode for SOCKS5.
    Reject,
    // SOCKS5 username/password (0x02), or for SOCKS4 the user id, checked against the script;
    // a wrong login gets status 0x01 (SOCKS5) or 0x5D (SOCKS4).
    RequireLogin,
    // The SOCKS5 method reply 0xFF, then a close; SOCKS4 as Reject.
    NoAcceptableMethod,
    // A SOCKS5 method reply naming a method the client did not offer, then a close at the
    // client's next bytes; SOCKS4 as Reject.
    UnofferedMethod,
    // Half of the CONNECT reply, then nothing until the client goes away.
    HalfReply,
    // Accepts and never answers the greeting.
    Silent,
    // Answers the greeting with an HTTP error page, as an HTTP proxy would.
    HttpError,
};

struct SocksScript {
    SocksMode mode = SocksMode::Grant;
    // The versions spoken. A request of a version not spoken is closed unanswered; a SOCKS4a
    // request to a server that speaks SOCKS4 only is rejected with 0x5B (as dante 1.4 does).
    bool socks4 = true;
    bool socks4a = true;
    bool socks5 = true;
    uint8_t failureCode = 0x05; // connection refused
    // How long a grant waits, as for a proxy slow to reach the target.
    std::chrono::milliseconds grantDelay { 0 };
    // An HTTP request (GET or CONNECT) gets the test page (or 403 for CONNECT) at once, as from
    // a proxy that speaks HTTP on the same port.
    bool answersHttp = false;
    // The login that RequireLogin accepts (for SOCKS4 the user is compared with the user id).
    std::string user;
    std::string password;
};

// What the server saw of one connection, as the client sent it.
struct SocksRequest {
    int version = 0; // 4 or 5; 0 when the greeting was not read
    bool socks4a = false;
    std::vector<uint8_t> offeredMethods; // SOCKS5
    int method = -1; // the SOCKS5 method replied with
    int addressType = 0; // SOCKS5 ATYP: 1 IPv4, 3 domain name, 4 IPv6
    std::string host; // dotted IPv4, the domain name, or IPv6 text
    int port = 0;
    std::string userId; // SOCKS4
    std::string user; // SOCKS5 login
    std::string password;
    int reply = -1; // the reply code sent for the CONNECT; -1 when none or only part of it
    bool connected = false; // the server opened a connection to the target
};

class ScriptedSocksProxy {
public:
    static constexpr int kMaxConnections = 1000;
    static constexpr std::chrono::seconds kMaxLifetime { 300 };

    explicit ScriptedSocksProxy(SocksScript script = {});
    ~ScriptedSocksProxy();
    ScriptedSocksProxy(const ScriptedSocksProxy &) = delete;
    ScriptedSocksProxy &operator=(const ScriptedSocksProxy &) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString hostPort() const;
    int connectionCount() const { return m_connections.load(); }
    // One entry per connection, in the order the connections ended.
    std::vector<SocksRequest> requests() const;
    void stop();

private:
    void acceptLoop();
    void serve(int fd);
    SocksRequest handle(int fd);
    bool stopping() const { return m_stopping.load(); }

    SocksScript m_script;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_lock;
    std::vector<SocksRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

} // namespace korvel::test
