// The digests through OpenSSL's EVP interface, random bytes and DES through OpenSSL too.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/hash.h"

namespace wf {

namespace {

// An unlisted kind gives null, which Init turns into a failed state instead of handing it to
// OpenSSL.
const EVP_MD* MdOf(HashKind kind) {
    switch (kind) {
        case HashKind::Md5: return EVP_md5();
        case HashKind::Sha1: return EVP_sha1();
        case HashKind::Sha256: return EVP_sha256();
        case HashKind::Sha512: return EVP_sha512();
        case HashKind::Sha512_256: return EVP_sha512_256();
    }
    return nullptr;
}

}  // namespace

// ok is true only between a successful Init and the next failure or Final; Update and Final do
// nothing with the context without it.
struct CHash::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = false;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

CHash::CHash(HashKind kind) : m_kind(kind), m(std::make_unique<Impl>()) {
    // The result is dropped here: a hash that could not start shows itself later by an empty
    // Final.
    Init(kind);
}

CHash::~CHash() = default;

// Also starts a used object afresh, with the same or another kind, reusing the context.
bool CHash::Init(HashKind kind) {
    m_kind = kind;
    const EVP_MD* md = MdOf(kind);
    m->ok = m->ctx && md && EVP_DigestInit_ex(m->ctx, md, nullptr) == 1;
    return m->ok;
}

void CHash::Update(const void* data, size_t size) {
    if (m->ok && size > 0) m->ok = EVP_DigestUpdate(m->ctx, data, size) == 1;
}

// Returns raw bytes, not hex: 32 of them for SHA-256. It clears ok, so a second call gives an
// empty string until Init runs again.
std::string CHash::Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = m->ok && EVP_DigestFinal_ex(m->ctx, out, &len) == 1;
    m->ok = false;
    return ok ? std::string(reinterpret_cast<const char*>(out), len) : std::string();
}

bool SecureRandomBytes(void* out, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        // RAND_bytes counts in int, so large requests are split: 3221225472 bytes go as 2147483647
        // and then 1073741825. After a false return the buffer may be partly filled.
        const int take = static_cast<int>(std::min<size_t>(n, INT_MAX));
        if (RAND_bytes(p, take) != 1) return false;
        p += take;
        n -= static_cast<size_t>(take);
    }
    return true;
}

bool DesEncryptBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]) {
    DES_cblock k, block, result;
    std::memcpy(k, key, 8);
    std::memcpy(block, in, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_ecb_encrypt(&block, &result, &schedule, DES_ENCRYPT);
    std::memcpy(out, result, 8);
    return true;
}

}  // namespace wf
