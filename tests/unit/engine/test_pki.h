// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made afresh for a
// test run; the CA is written to a PEM file the tests pass as TlsCAFile.
#pragma once

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace wf::test {

inline void AddCertExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// cn names the subject; a null issuer makes the certificate self-signed.
inline X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    AddCertExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddCertExtension(cert, signer, NID_key_usage,
                     ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    AddCertExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (!ca) AddCertExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Writes all of data on a TLS connection, as far as the peer takes it.
inline void SslWriteAll(SSL* ssl, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

struct TestPki {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    X509* ca = nullptr;
    X509* server = nullptr;
    std::string caFile;

    explicit TestPki(const std::string& folder) {
        ca = MakeCert(caKey, "Test CA", nullptr, nullptr, true, 1);
        server = MakeCert(serverKey, "localhost", ca, caKey, false, 2);
        caFile = folder + "/ca.pem";
        if (FILE* f = std::fopen(caFile.c_str(), "w")) {
            PEM_write_X509(f, ca);
            std::fclose(f);
        }
    }
    ~TestPki() {
        X509_free(ca);
        X509_free(server);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
    }
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;
};

}  // namespace wf::test
