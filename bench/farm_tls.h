#pragma once

// The farm's own certificate authority and a server certificate for 127.0.0.1 that it signs,
// made when the farm starts, for the HTTPS test page that CONNECT tunnels reach.

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace korvel::bench {

class FarmTls {
public:
    FarmTls();
    ~FarmTls();
    FarmTls(const FarmTls &) = delete;
    FarmTls &operator=(const FarmTls &) = delete;

    // False, with a message on stderr, when the keys, the certificates or the context could not
    // be made.
    bool make();
    // A server context that presents the certificate for 127.0.0.1.
    ssl_ctx_st *context() const { return m_context; }
    // The CA certificate in PEM, for the checker's CA file.
    const std::string &caPem() const { return m_caPem; }

private:
    ssl_ctx_st *m_context = nullptr;
    std::string m_caPem;
};

} // namespace korvel::bench
