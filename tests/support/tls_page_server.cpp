/*
 * Serves one fixed page over TLS on loopback, with certificates made in memory when first needed.
 * A single set of keys and certificates is shared by the whole process; each server builds its own
 * context from it, and only the CA certificate is written to disk, for clients to trust. The
 * acceptor hands each connection to serve, which performs the handshake, reads one request head,
 * logs it and replies. Every blocking step there goes through driveTls, so that a deadline or a
 * stopping server can end it.
 */
#include "tls_page_server.h"

#include "local_servers.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait in driveTls, and so roughly how long a stopping server waits for an idle
// connection to notice.
constexpr auto kSlice = 50ms;
constexpr auto kConnectionLimit = 10s;
// Checked before each read, so a head can pass it by less than one 4096-byte buffer.
constexpr size_t kMaxHead = 64 * 1024;

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names the certificate and its issuer because the values "hash" and
    // "keyid:always" are worked out from their keys. Fixed values such as "CA:FALSE" do not need
    // it.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added. The
    // position -1 appends it.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key, signed by issuer with issuerKey, or by itself when issuer is null.
// altNames empty makes a CA.
Certificate makeCertificate(EVP_PKEY *key, const char *commonName, const char *altNames,
    X509 *issuer, EVP_PKEY *issuerKey, long serial)
{
    Certificate certificate(X509_new());
    X509 *cert = certificate.get();
    const bool ca = *altNames == '\0';
    X509_NAME *subject = X509_get_subject_name(cert);
    X509 *signer = issuer ? issuer : cert;
    // The order matters. The subject is filled in before the issuer name is copied, since a
    // self-signed certificate copies its own. The public key is set before the key identifier is
    // hashed from it, and signing comes last because it covers all the rest. Version 2 means X.509
    // v3, as the field counts from zero, and extensions need v3. The start lies an hour back to
    // allow for clock differences.
    const bool made = X509_set_version(cert, 2) == 1
        && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1
        && X509_gmtime_adj(X509_getm_notBefore(cert), -3600)
        && X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600)
        && X509_set_pubkey(cert, key) == 1
        && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0)
            == 1
        && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1
        && addExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE")
        && addExtension(cert, signer, NID_key_usage,
            ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature")
        && addExtension(cert, signer, NID_subject_key_identifier, "hash")
        && (!issuer || addExtension(cert, signer, NID_authority_key_identifier, "keyid:always"))
        && (ca
            || (addExtension(cert, signer, NID_ext_key_usage, "serverAuth")
                && addExtension(cert, signer, NID_subject_alt_name, altNames)))
        && X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    // The first failing step ends the chain, and callers get null, never a half-made certificate.
    if (!made)
        certificate.reset();
    return certificate;
}

// The CA and the servers' certificates, made once per process. P-256 keys, since they are made
// in a moment (also under the sanitizers).
class Certificates {
public:
    // Failures are kept in m_error, which newTlsServerContext checks before it uses anything else
    // here.
    Certificates()
    {
        constexpr const char *kAltNames = "IP:127.0.0.1,DNS:localhost";
        m_caKey.reset(EVP_EC_gen("P-256"));
        m_key.reset(EVP_EC_gen("P-256"));
        if (!m_caKey || !m_key || !m_dir.isValid()) {
            m_error = u"no keys or no temporary directory"_s;
            return;
        }
        m_ca = makeCertificate(m_caKey.get(), "Korvel test CA", "", nullptr, nullptr, 1);
        if (m_ca) {
            // Both are signed by the CA and share one key, so the names are the only thing that
            // can make a client accept one and reject the other. If the CA was not made, both stay
            // null and the check below reports it.
            m_matching = makeCertificate(
                m_key.get(), "127.0.0.1", kAltNames, m_ca.get(), m_caKey.get(), 2);
            m_wrongName = makeCertificate(
                m_key.get(), "wrong.invalid", "DNS:wrong.invalid", m_ca.get(), m_caKey.get(), 3);
        }
        // The names are right here, so a client that rejects it does so for the missing trust in
        // its issuer.
        m_selfSigned = makeCertificate(m_key.get(), "127.0.0.1", kAltNames, nullptr, nullptr, 4);
        if (!m_matching || !m_wrongName || !m_selfSigned) {
            m_error = u"the test certificates could not be made"_s;
            return;
        }
        m_caFile = m_dir.filePath(u"ca.pem"_s);
        FILE *file = std::fopen(QFile::encodeName(m_caFile).constData(), "w");
        const bool written = file && PEM_write_X509(file, m_ca.get()) == 1;
        // Closing also flushes the certificate to disk, so it has to happen before a client is
        // given the path.
        if (file)
            std::fclose(file);
        if (!written)
            m_error = u"could not write "_s + m_caFile;
    }

    const QString &error() const { return m_error; }
    const QString &caFile() const { return m_caFile; }
    EVP_PKEY *key() const { return m_key.get(); }
    // The pointer is borrowed: this object keeps ownership, and callers must not free it.
    X509 *certificate(TlsCertificate which) const
    {
        switch (which) {
        case TlsCertificate::Matching:
            return m_matching.get();
        case TlsCertificate::WrongName:
            return m_wrongName.get();
        case TlsCertificate::SelfSigned:
            return m_selfSigned.get();
        }
        return nullptr;
    }

private:
    // Removes the directory with ca.pem when it is destroyed, so the path from caFile() is good
    // only as long as this object lives.
    QTemporaryDir m_dir;
    QString m_caFile;
    QString m_error;
    Key m_caKey;
    Key m_key;
    Certificate m_ca;
    Certificate m_matching;
    Certificate m_wrongName;
    Certificate m_selfSigned;
};

const Certificates &certificates()
{
    // Built on the first call, which C++ makes safe across threads, and kept until the process
    // exits.
    static const Certificates made;
    return made;
}

} // namespace

// Repeats an OpenSSL call until it succeeds, returning its positive result, or -1 on failure,
// deadline or stop. Time and stop are checked only between calls, so fd has to be non-blocking for
// them to take effect.
int driveTls(SSL *ssl, int fd, const std::function<int()> &call, Clock::time_point deadline,
    const std::atomic<bool> &stop)
{
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call could be taken for a failure of this one.
        ERR_clear_error();
        const int result = call();
        if (result > 0)
            return result;
        const int error = SSL_get_error(ssl, result);
        // The direction comes from OpenSSL and not from the kind of call, because a TLS write may
        // have to read first and a read may have to write.
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN
            : error == SSL_ERROR_WANT_WRITE               ? POLLOUT
                                                          : 0;
        if (events == 0)
            return -1;
        for (;;) {
            if (stop.load() || Clock::now() >= deadline)
                return -1;
            pollfd p { fd, events, 0 };
            // A result of 0 means the slice passed without an event, so stop and deadline are
            // checked again. Readiness and poll errors both go back to the TLS call, which finds
            // out what happened.
            if (::poll(&p, 1, int(kSlice.count())) != 0)
                break;
        }
    }
}

// The caller owns the returned context and frees it with SSL_CTX_free. On null, error holds the
// reason.
ssl_ctx_st *newTlsServerContext(TlsCertificate certificate, QString &error)
{
    const Certificates &made = certificates();
    if (!made.error().isEmpty()) {
        error = made.error();
        return nullptr;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and key, so many servers can share
    // the one set. The last check confirms that the two belong together.
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate(context, made.certificate(certificate)) != 1
        || SSL_CTX_use_PrivateKey(context, made.key()) != 1
        || SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        error = u"the TLS context could not be set up"_s;
        return nullptr;
    }
    return context;
}

QString TlsPageServer::caFile()
{
    return certificates().caFile();
}

TlsPageServer::TlsPageServer(TlsCertificate certificate)
{
    m_context = newTlsServerContext(certificate, m_error);
    // Listening starts only once there is a context, so serve never runs without one.
    if (m_context && !m_acceptor.start([this](int fd, int) { serve(fd); }))
        m_error = u"could not listen on 127.0.0.1"_s;
}

TlsPageServer::~TlsPageServer()
{
    // The acceptor stops first, because serve creates its connections from m_context.
    m_acceptor.stop();
    SSL_CTX_free(m_context);
}

QString TlsPageServer::hostPort() const
{
    return u"127.0.0.1:"_s + portText();
}

// Takes over fd and closes it at the end on every path, also when the handshake fails.
void TlsPageServer::serve(int fd)
{
    // One deadline covers handshake, request and reply together, so a client that sends a byte now
    // and then cannot extend it.
    const auto deadline = Clock::now() + kConnectionLimit;
    SSL *ssl = SSL_new(m_context);
    if (ssl && SSL_set_fd(ssl, fd) == 1
        && driveTls(
               ssl, fd, [&] { return SSL_accept(ssl); }, deadline, m_acceptor.stopping())
            == 1) {
        std::string head;
        char buffer[4096];
        while (head.size() < kMaxHead && head.find("\r\n\r\n") == std::string::npos) {
            const int n = driveTls(
                ssl, fd, [&] { return SSL_read(ssl, buffer, int(sizeof buffer)); }, deadline,
                m_acceptor.stopping());
            if (n <= 0)
                break;
            head.append(buffer, size_t(n));
        }
        // Only a complete head is logged. Tests count on this: after a client rejects the
        // certificate the log is still empty.
        if (head.find("\r\n\r\n") != std::string::npos) {
            m_log.add(head);
            const std::string body = "<html><body>Korvex</body></html>\n";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                      "Content-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            // OpenSSL wants a repeated write to pass the same data again, which holds because
            // reply does not change between the calls. By default the write succeeds only once the
            // whole reply is out.
            driveTls(
                ssl, fd, [&] { return SSL_write(ssl, reply.data(), int(reply.size())); }, deadline,
                m_acceptor.stopping());
            // Called once, to send the closing alert without waiting for the client's.
            SSL_shutdown(ssl);
        }
    }
    // SSL_set_fd leaves the descriptor with the caller, so freeing the connection does not close
    // it and the separate close is needed.
    SSL_free(ssl);
    ::close(fd);
}

} // namespace korvel::test
