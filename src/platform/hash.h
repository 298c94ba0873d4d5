// Message digests from the system's cryptography: OpenSSL on Linux, CNG (bcrypt) on Windows. Both
// use the processor's SHA instructions where it has them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wf {

// SHA-512/256 is SHA-512 with its own initial values cut to 256 bits, not a truncated SHA-512.
enum class HashKind { Md5, Sha1, Sha256, Sha512, Sha512_256 };

// Bytes of a digest of that kind (16, 20, 32, 64, 32).
size_t HashSize(HashKind kind);

// One running digest: Init, any number of Update, then Final. After a failure (the system could
// not make the digest) Update does nothing and Final gives "".
class CHash {
  public:
    explicit CHash(HashKind kind);
    ~CHash();
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // Starts again, as a digest of kind. False when the system has no such digest.
    bool Init(HashKind kind);
    bool Init() { return Init(m_kind); }
    void Update(const void* data, size_t size);
    // The raw digest bytes, "" after a failure; Init must come before the next Update.
    std::string Final();
    HashKind Kind() const { return m_kind; }

    // The digest of bytes at once; "" when it cannot be made.
    static std::string Of(HashKind kind, std::string_view bytes);

  private:
    struct Impl;
    HashKind m_kind;
    std::unique_ptr<Impl> m;
};

// The other pieces of the system's cryptography the logins use.
// n bytes from the system's secure random source; false when it gives none.
bool SecureRandomBytes(void* out, size_t n);
// One DES block encrypted in ECB mode with an 8-byte key (its parity bits ignored), for NTLM's
// LM and NTLMv1 answers. False when the system cannot do DES.
bool DesEncryptBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]);

}  // namespace wf
