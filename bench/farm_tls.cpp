/*
 * Builds, in memory and with OpenSSL, a short-lived certificate authority, a server certificate
 * signed by it and a TLS server context that presents that certificate. make() runs the steps in
 * order: two keys, the CA certificate, the server certificate, the CA's PEM text, the context. A
 * step that fails yields null or an empty string, later steps are skipped or pass it on, and one
 * check at the end reports it. context() and caPem() have nothing to give until make() has
 * returned true.
 */
#include "farm_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace korvel::bench {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// Adds one extension, written in OpenSSL's configuration syntax. The issuer is what an authority
// key identifier is read from, and "hash" is computed from the certificate's public key, so
// setBasics has to run first.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    // No configuration database is attached, so a value has to be complete in itself and cannot
    // refer to a section.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

bool setSubject(X509 *certificate, const char *commonName)
{
    return X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0)
        == 1;
}

// Valid from an hour ago for a week, so that a clock a little off does not matter.
bool setBasics(X509 *certificate, EVP_PKEY *key, long serial)
{
    // Version 2 is how X.509 encodes v3, the version that extensions need. The time offsets are in
    // seconds from now.
    return X509_set_version(certificate, 2) == 1
        && ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial) == 1
        && X509_gmtime_adj(X509_getm_notBefore(certificate), -3600)
        && X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600)
        && X509_set_pubkey(certificate, key) == 1;
}

Certificate makeCa(EVP_PKEY *key)
{
    Certificate certificate(X509_new());
    X509 *ca = certificate.get();
    // The subject is set before it is copied as the issuer name, which makes the CA self-issued.
    // Signing comes last because the signature covers all the other fields; X509_sign returns the
    // signature's length, hence the test for more than 0.
    const bool made = ca && setBasics(ca, key, 1) && setSubject(ca, "Korvel bench farm CA")
        && X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1
        && addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE")
        && addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign")
        && addExtension(ca, ca, NID_subject_key_identifier, "hash")
        && X509_sign(ca, key, EVP_sha256()) > 0;
    return made ? std::move(certificate) : nullptr;
}

Certificate makeServer(EVP_PKEY *key, X509 *ca, EVP_PKEY *caKey)
{
    Certificate certificate(X509_new());
    X509 *server = certificate.get();
    // The issuer name and "keyid:always" tie this certificate to the CA, so the CA must already
    // have its subject and its key identifier. Clients compare the address they dialled with the
    // subject alternative names, so a farm reached under another address or name needs an entry
    // there. The CA's key signs, not the server's own.
    const bool made = server && setBasics(server, key, 2) && setSubject(server, "127.0.0.1")
        && X509_set_issuer_name(server, X509_get_subject_name(ca)) == 1
        && addExtension(server, ca, NID_basic_constraints, "CA:FALSE")
        && addExtension(server, ca, NID_key_usage, "critical,digitalSignature")
        && addExtension(server, ca, NID_subject_key_identifier, "hash")
        && addExtension(server, ca, NID_authority_key_identifier, "keyid:always")
        && addExtension(server, ca, NID_ext_key_usage, "serverAuth")
        && addExtension(server, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        && X509_sign(server, caKey, EVP_sha256()) > 0;
    return made ? std::move(certificate) : nullptr;
}

std::string pemOf(X509 *certificate)
{
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, which goes when this function returns; the
    // string takes a copy by length.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

} // namespace

FarmTls::FarmTls() = default;

FarmTls::~FarmTls()
{
    // Does nothing for null, the state when make() was never called.
    SSL_CTX_free(m_context);
}

bool FarmTls::make()
{
    // P-256 keys, made in a moment.
    const Key caKey(EVP_EC_gen("P-256"));
    const Key key(EVP_EC_gen("P-256"));
    const Certificate ca = caKey ? makeCa(caKey.get()) : nullptr;
    const Certificate server = ca && key ? makeServer(key.get(), ca.get(), caKey.get()) : nullptr;
    m_caPem = ca ? pemOf(ca.get()) : std::string();
    m_context = SSL_CTX_new(TLS_server_method());
    // The certificate goes in before the key, and the last call confirms that the two match. The
    // context keeps its own references, so the local handles may be released on return.
    if (!server || m_caPem.empty() || !m_context
        || SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate(m_context, server.get()) != 1
        || SSL_CTX_use_PrivateKey(m_context, key.get()) != 1
        || SSL_CTX_check_private_key(m_context) != 1) {
        std::fprintf(stderr, "proxy_farm: the HTTPS test page's certificates could not be made\n");
        return false;
    }
    return true;
}

} // namespace korvel::bench
