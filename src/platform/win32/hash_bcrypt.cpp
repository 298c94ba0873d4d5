// The digests, random bytes and DES through CNG (bcrypt). CNG has no SHA-512/256, so that one is our own
// (platform/sha512_256.h).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "platform/hash.h"
#include "platform/sha512_256.h"

namespace wf {

namespace {

// A nullptr name leaves Provider's slot null, and Init sends Sha512_256 to the own core before it
// asks for a provider.
const wchar_t* AlgorithmOf(HashKind kind) {
    switch (kind) {
        case HashKind::Md5: return BCRYPT_MD5_ALGORITHM;
        case HashKind::Sha1: return BCRYPT_SHA1_ALGORITHM;
        case HashKind::Sha256: return BCRYPT_SHA256_ALGORITHM;
        case HashKind::Sha512: return BCRYPT_SHA512_ALGORITHM;
        case HashKind::Sha512_256: return nullptr;
    }
    return nullptr;
}

// One provider per algorithm for the whole run: opening one is far dearer than a hash.
BCRYPT_ALG_HANDLE Provider(HashKind kind) {
    static std::mutex mutex;
    static std::array<BCRYPT_ALG_HANDLE, 5> providers{};
    // Remembers failures too: a kind whose open failed stays null for the run instead of being
    // tried again on every hash.
    static std::array<bool, 5> tried{};
    // The kind's numeric value is the index, so both arrays must cover the largest one.
    const size_t i = static_cast<size_t>(kind);
    // Held across the open, so two threads asking first for the same kind open it once.
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried[i]) {
        tried[i] = true;
        const wchar_t* name = AlgorithmOf(kind);
        if (name && BCryptOpenAlgorithmProvider(&providers[i], name, nullptr, 0) < 0) providers[i] = nullptr;
    }
    return providers[i];
}

}  // namespace

// The state of one digest. ownCore picks which of hash and own is in use; ok says whether data is
// still accepted, and goes false on a failure or once Final has run.
struct CHash::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    CSha512_256 own;
    bool ownCore = false;
    bool ok = false;
    void Drop() {
        if (hash) BCryptDestroyHash(hash);
        hash = nullptr;
    }
    ~Impl() { Drop(); }
};

CHash::CHash(HashKind kind) : m_kind(kind), m(std::make_unique<Impl>()) {
    Init(kind);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
CHash::~CHash() = default;

// Starts a fresh digest at any time, even halfway through another or after Final. The old handle
// is dropped first, since BCryptCreateHash would overwrite it.
bool CHash::Init(HashKind kind) {
    m_kind = kind;
    m->Drop();
    m->ownCore = kind == HashKind::Sha512_256;
    if (m->ownCore) {
        m->own.Init();
        m->ok = true;
        return true;
    }
    BCRYPT_ALG_HANDLE provider = Provider(kind);
    // Without an object buffer CNG keeps the hash's state itself (Windows 7 and later).
    m->ok = provider && BCryptCreateHash(provider, &m->hash, nullptr, 0, nullptr, 0, 0) >= 0;
    return m->ok;
}

// Failures stick: once a call fails, later data is ignored and Final returns an empty string.
void CHash::Update(const void* data, size_t size) {
    if (!m->ok || size == 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (m->ownCore) {
        m->own.Update(p, size);
        return;
    }
    // CNG takes at most 4 GiB a call.
    while (size > 0 && m->ok) {
        // 1 GiB at a time, so the cast to the 32-bit ULONG loses nothing: 2.5 GiB goes as 1, 1 and
        // 0.5.
        const ULONG take = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        m->ok = BCryptHashData(m->hash, const_cast<PUCHAR>(p), take, 0) >= 0;
        p += take;
        size -= take;
    }
}

// Gives the raw digest bytes, not hex, once: ok is cleared first, so a second call returns an
// empty string until Init.
std::string CHash::Final() {
    if (!m->ok) return std::string();
    m->ok = false;
    if (m->ownCore) return m->own.Final();
    // BCryptFinishHash fails unless the buffer has exactly the digest's length.
    std::string out(HashSize(m_kind), '\0');
    const bool done = BCryptFinishHash(m->hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0) >= 0;
    m->Drop();
    return done ? out : std::string();
}

// On false the front of the buffer may already be filled; n of 0 succeeds without a call.
bool SecureRandomBytes(void* out, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ULONG take = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        if (BCryptGenRandom(nullptr, p, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return false;
        p += take;
        n -= take;
    }
    return true;
}

namespace {

// DES through CNG, the way on Windows itself.
bool CngDes(const unsigned char key[8], const unsigned char in[8], unsigned char out[8], bool& available) {
    // Opened once, on the first call; a failure is kept as null for the run.
    static BCRYPT_ALG_HANDLE des = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_DES_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
        wchar_t mode[] = BCRYPT_CHAIN_MODE_ECB;
        // Set on the provider before any key is made, as keys take their mode from it.
        if (BCryptSetProperty(h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof(mode), 0) < 0) {
            BCryptCloseAlgorithmProvider(h, 0);
            return BCRYPT_ALG_HANDLE{};
        }
        return h;
    }();
    // Tells "CNG has no DES" from "this encryption failed", which DesEncryptBlock treats
    // differently.
    available = des != nullptr;
    if (!des) return false;
    BCRYPT_KEY_HANDLE k = nullptr;
    unsigned char keyBytes[8];
    std::memcpy(keyBytes, key, 8);
    if (BCryptGenerateSymmetricKey(des, &k, nullptr, 0, keyBytes, 8, 0) < 0) return false;
    unsigned char block[8];
    std::memcpy(block, in, 8);
    ULONG written = 0;
    // Flags 0 means no padding, so 8 bytes in must give exactly 8 out; ECB needs no IV.
    const bool ok = BCryptEncrypt(k, block, 8, nullptr, nullptr, 0, out, 8, &written, 0) >= 0 && written == 8;
    BCryptDestroyKey(k);
    return ok;
}

// DES through the older CryptoAPI, for the systems whose CNG has none (wine's).
bool CryptoApiDes(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    // The layout CryptImportKey expects: 8 bytes of header, 4 of length, 8 of key, 20 in all with
    // no gaps.
    struct {
        BLOBHEADER header;
        DWORD size;
        BYTE key[8];
    } blob{};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = CALG_DES;
    blob.size = 8;
    std::memcpy(blob.key, key, 8);
    HCRYPTKEY k = 0;
    bool ok = CryptImportKey(provider, reinterpret_cast<BYTE*>(&blob), sizeof blob, 0, 0, &k);
    if (ok) {
        DWORD mode = CRYPT_MODE_ECB;
        DWORD length = 8;
        // CryptEncrypt works in place, so the input goes to out first.
        std::memcpy(out, in, 8);
        // Not the final block: no padding is added.
        ok = CryptSetKeyParam(k, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0) && CryptEncrypt(k, 0, FALSE, 0, out, &length, 8) &&
             length == 8;
        CryptDestroyKey(k);
    }
    // Clears the stack copy of the key; unlike memset, this call is not optimised away.
    SecureZeroMemory(&blob, sizeof blob);
    CryptReleaseContext(provider, 0);
    return ok;
}

}  // namespace

// Falls back to CryptoAPI only when CNG offers no DES; a failure inside CNG's own DES is final.
bool DesEncryptBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]) {
    bool available = false;
    if (CngDes(key, in, out, available)) return true;
    return !available && CryptoApiDes(key, in, out);
}

}  // namespace wf
