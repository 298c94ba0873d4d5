// CTlsChannel on SChannel (SSPI). SChannel is told to leave the server's certificate to us
// (manual validation): the chain and the name are checked here after the handshake with the
// system's chain engine, so that a CA file can be honoured and the failures read as on Linux.
#include "platform/tls_channel.h"

#include "platform/win32/wide.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#ifndef SECURITY_FLAG_IGNORE_UNKNOWN_CA
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100  // wininet.h's, which this file needs no more of
#endif

namespace wf {

namespace {

constexpr unsigned char kAlertRecord = 21;  // a TLS record's content type (TLS 1.2 and before)
constexpr size_t kRecvChunk = 16 * 1024 + 512;  // a full record and its framing
constexpr unsigned long kIscFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                    ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                    ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

std::string Hex(unsigned long code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", code);
    return buf;
}

// The system's words for an SSPI or socket code, and the code itself.
std::string SystemText(unsigned long code) {
    const std::string words = WindowsErrorText(code);
    return words.empty() ? "error " + Hex(code) : words + " (" + Hex(code) + ")";
}

std::string HandshakeText(SECURITY_STATUS st) {
    switch (st) {
        case SEC_E_ALGORITHM_MISMATCH:
            return "no protocol version or cipher in common with the server";
        case SEC_E_ILLEGAL_MESSAGE:
            return "the server broke off the handshake or sent a message out of place";
        case SEC_E_UNSUPPORTED_FUNCTION:
            return "the protocol version is not supported";
        default:
            return SystemText(static_cast<unsigned long>(st));
    }
}

// Whether the certificate names this address among its subject alternative names (as OpenSSL
// checks an address: those entries only).
bool HasAddress(PCCERT_CONTEXT cert, const std::string& address) {
    unsigned char want[16];
    DWORD wantSize = 0;
    if (inet_pton(AF_INET, address.c_str(), want) == 1) {
        wantSize = 4;
    } else if (inet_pton(AF_INET6, address.c_str(), want) == 1) {
        wantSize = 16;
    } else {
        return false;
    }
    const CERT_INFO* info = cert->pCertInfo;
    PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!ext) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
        found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == wantSize &&
                std::memcmp(e.IPAddress.pbData, want, wantSize) == 0;
    }
    LocalFree(names);
    return found;
}

struct Credentials {
    CredHandle handle{};
    ~Credentials() { FreeCredentialsHandle(&handle); }
};

// TLS 1.2 and 1.3: SCH_CREDENTIALS where the system knows it (TLS 1.3 needs it), else the older
// SCHANNEL_CRED, first with 1.3 allowed, then 1.2 alone for systems that refuse the 1.3 bit. A
// handle that would still speak an older version is not taken (wine takes SCH_CREDENTIALS but
// ignores the versions it disables).
std::shared_ptr<Credentials> NewCredentials(std::string& detail) {
    constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    constexpr DWORD kTooOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    TLS_PARAMETERS tls{};
    tls.grbitDisabledProtocols = kTooOld;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kFlags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &tls;
    SCHANNEL_CRED with13{};
    with13.dwVersion = SCHANNEL_CRED_VERSION;
    with13.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    with13.dwFlags = kFlags;
    SCHANNEL_CRED only12 = with13;
    only12.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    SECURITY_STATUS st = SEC_E_UNSUPPORTED_FUNCTION;
    for (void* form : {static_cast<void*>(&modern), static_cast<void*>(&with13), static_cast<void*>(&only12)}) {
        CredHandle handle{};
        TimeStamp expiry{};
        st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       form, nullptr, nullptr, &handle, &expiry);
        if (st != SEC_E_OK) continue;
        SecPkgCred_SupportedProtocols speaks{};
        if (QueryCredentialsAttributesW(&handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &speaks) == SEC_E_OK &&
            (speaks.grbitProtocol & kTooOld) != 0) {
            FreeCredentialsHandle(&handle);
            st = SEC_E_ALGORITHM_MISMATCH;
            continue;
        }
        auto cred = std::make_shared<Credentials>();
        cred->handle = handle;
        return cred;
    }
    detail = "cannot set up SChannel for TLS 1.2 or later: " + SystemText(static_cast<unsigned long>(st));
    return nullptr;
}

// SChannel keeps the sessions of a credentials handle by target name: one handle per checks and
// place makes a place's sessions offered to that place alone, and only under the same checks.
std::shared_ptr<Credentials> CredentialsFor(const std::string& key, std::string& detail) {
    static std::mutex mutex;
    static auto* kept = new std::map<std::string, std::shared_ptr<Credentials>>;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = kept->find(key);
    if (it != kept->end()) return it->second;
    auto cred = NewCredentials(detail);
    if (cred) kept->emplace(key, cred);
    return cred;
}

// The certificates of a CA file (PEM, one or more).
struct CaStore {
    HCERTSTORE store = nullptr;
    ~CaStore() {
        if (store) CertCloseStore(store, 0);
    }
    bool Holds(PCCERT_CONTEXT cert) const {
        PCCERT_CONTEXT it = nullptr;
        while ((it = CertEnumCertificatesInStore(store, it)) != nullptr) {
            if (it->cbCertEncoded == cert->cbCertEncoded &&
                std::memcmp(it->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0) {
                CertFreeCertificateContext(it);
                return true;
            }
        }
        return false;
    }
};

bool ReadWholeFile(const std::string& path, std::string& data) {
    HANDLE f = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char buf[8192];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(f, buf, sizeof buf, &got, nullptr) != 0) && got > 0) {
        data.append(buf, got);
        if (data.size() > (16u << 20)) {  // no CA file is this big
            ok = false;
            break;
        }
    }
    CloseHandle(f);
    return ok;
}

std::shared_ptr<CaStore> LoadCaFile(const std::string& path) {
    std::string pem;
    if (!ReadWholeFile(path, pem)) return nullptr;
    auto ca = std::make_shared<CaStore>();
    ca->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!ca->store) return nullptr;
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    int count = 0;
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
        size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        end += kEnd.size();
        const std::string block = pem.substr(at, end - at);
        at = end;
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            return nullptr;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(ca->store, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_USE_EXISTING, nullptr))
            return nullptr;
        ++count;
    }
    return count > 0 ? ca : nullptr;
}

// Loaded once per file and process, as the system store is.
std::shared_ptr<CaStore> CaStoreFor(const std::string& path) {
    static std::mutex mutex;
    static auto* kept = new std::map<std::string, std::shared_ptr<CaStore>>;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = kept->find(path);
    if (it != kept->end()) return it->second;
    auto ca = LoadCaFile(path);
    if (ca) kept->emplace(path, ca);
    return ca;
}

// The chain policy's verdict in the words OpenSSL uses for the same fault.
std::string VerifyText(HRESULT err, PCCERT_CHAIN_CONTEXT chain, bool numericName) {
    const CERT_SIMPLE_CHAIN* simple = chain && chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    switch (err) {
        case CERT_E_EXPIRED:
        case CERT_E_VALIDITYPERIODNESTING:
            if (simple) {
                for (DWORD i = 0; i < simple->cElement; ++i) {
                    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
                    if ((e->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) &&
                        CertVerifyTimeValidity(nullptr, e->pCertContext->pCertInfo) < 0)
                        return "certificate is not yet valid";
                }
            }
            return "certificate has expired";
        case CERT_E_CN_NO_MATCH:
            return numericName ? "IP address mismatch" : "hostname mismatch";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            if (simple && simple->cElement > 0) {
                const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
                if (top->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)
                    return simple->cElement == 1 ? "self-signed certificate"
                                                 : "self-signed certificate in certificate chain";
            }
            return "unable to get local issuer certificate";
        case CERT_E_REVOKED:
            return "certificate revoked";
        case CERT_E_WRONG_USAGE:
        case CERT_E_PURPOSE:
            return "unsupported certificate purpose";
        case TRUST_E_CERT_SIGNATURE:
        case TRUST_E_BAD_DIGEST:
            return "certificate signature failure";
        case CERT_E_ROLE:
        case TRUST_E_BASIC_CONSTRAINTS:
            return "invalid CA certificate";
        default:
            return "certificate verify failed (" + Hex(static_cast<unsigned long>(err)) + ")";
    }
}

std::string RecordOf(PCCERT_CONTEXT cert) {
    return std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
}

}  // namespace

struct CTlsChannel::Impl {
    SOCKET sock = INVALID_SOCKET;
    std::shared_ptr<Credentials> cred;  // kept after End: a later channel may resume from it
    std::wstring target;                // SNI, and SChannel's key for the session
    std::string serverName;
    bool verify = true;
    std::shared_ptr<CaStore> ca;

    CtxtHandle ctx{};
    bool haveCtx = false;     // SChannel holds a context for the connection
    bool begun = false;       // between Begin and End (or a finished Shutdown)
    bool negotiating = false; // a handshake runs (the first, or one the server asked for later)
    bool up = false;          // the first handshake is done and checked
    bool needMore = false;    // the bytes in `in` are not a whole message yet
    bool callFirst = false;   // the handshake's next step is SChannel's, before any reading
    bool peerClosed = false;  // the server's close_notify came
    bool closing = false;     // Shutdown sent our close_notify
    bool resumed = false;
    std::string checkedCert;  // the certificate the checks passed, to skip them when it stays
    SecPkgContext_StreamSizes sizes{};

    std::string in;     // bytes from the socket not yet decrypted
    std::string out;    // bytes for the socket not yet sent
    size_t outPos = 0;
    std::string plain;  // decrypted bytes not yet read
    size_t plainPos = 0;
    size_t writeChunk = 0;  // plain bytes of the record in `out` that Write has not yet reported

    TlsFailure failure = TlsFailure::None;
    int socketError = 0;
    std::string detail;

    TlsIo Fail(TlsFailure f, std::string text, int code = 0) {
        failure = f;
        socketError = f == TlsFailure::Socket ? code : 0;
        detail = std::move(text);
        return TlsIo::Error;
    }

    TlsIo SocketFail(int code) { return Fail(TlsFailure::Socket, SystemText(static_cast<unsigned long>(code)), code); }

    void DropContext() {
        if (haveCtx) DeleteSecurityContext(&ctx);
        haveCtx = false;
    }

    TlsIo Flush() {
        while (outPos < out.size()) {
            const size_t left = std::min<size_t>(out.size() - outPos, 1u << 30);
            int r = send(sock, out.data() + outPos, static_cast<int>(left), 0);
            if (r == SOCKET_ERROR) {
                int e = WSAGetLastError();
                if (e == WSAEWOULDBLOCK) return TlsIo::WantWrite;
                return SocketFail(e);
            }
            outPos += static_cast<size_t>(r);
        }
        out.clear();
        outPos = 0;
        return TlsIo::Ok;
    }

    enum class Got { Some, Nothing, End, Error };
    Got Receive(size_t most) {
        const size_t old = in.size();
        in.resize(old + most);
        int r = recv(sock, in.data() + old, static_cast<int>(most), 0);
        in.resize(old + static_cast<size_t>(std::max(r, 0)));
        if (r > 0) return Got::Some;
        if (r == 0) return Got::End;
        int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK) return Got::Nothing;
        SocketFail(e);
        return Got::Error;
    }

    // Keeps what SChannel did not take of `in` (it tells as SECBUFFER_EXTRA), drops the rest.
    void KeepExtra(const SecBuffer* bufs, int count) {
        for (int i = 0; i < count; ++i) {
            if (bufs[i].BufferType == SECBUFFER_EXTRA && bufs[i].cbBuffer > 0) {
                std::string rest(in.data() + in.size() - bufs[i].cbBuffer, bufs[i].cbBuffer);
                in.swap(rest);
                return;
            }
        }
        in.clear();
    }

    // One call of the handshake; output goes to `out`.
    SECURITY_STATUS Initialize() {
        SecBuffer inBufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
        SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
        unsigned long attrs = 0;
        const bool first = !haveCtx;
        SECURITY_STATUS st = InitializeSecurityContextW(
            &cred->handle, first ? nullptr : &ctx,
            target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str()), kIscFlags, 0, 0,
            first ? nullptr : &inDesc, 0, first ? &ctx : nullptr, &outDesc, &attrs, nullptr);
        if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) haveCtx = true;
        if (outBuf.pvBuffer) {
            out.append(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
            FreeContextBuffer(outBuf.pvBuffer);
        }
        if (!first) {
            if (st == SEC_E_INCOMPLETE_MESSAGE) {
                needMore = true;
            } else if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED) {
                KeepExtra(inBufs, 2);
            }
        }
        return st;
    }

    // Drives a handshake as far as the socket allows.
    TlsIo Step() {
        int incompleteCredentials = 0;
        for (;;) {
            TlsIo f = Flush();
            if (f != TlsIo::Ok) return f;
            if (!negotiating) return TlsIo::Ok;
            if (haveCtx && !callFirst && (in.empty() || needMore)) {
                switch (Receive(kRecvChunk)) {
                    case Got::Some:
                        needMore = false;
                        break;
                    case Got::Nothing:
                        return TlsIo::WantRead;
                    case Got::End:
                        return Fail(TlsFailure::Handshake, "the server closed the connection");
                    case Got::Error:
                        return TlsIo::Error;
                }
            }
            callFirst = false;
            SECURITY_STATUS st = Initialize();
            if (st == SEC_E_INCOMPLETE_MESSAGE || st == SEC_I_CONTINUE_NEEDED) continue;
            if (st == SEC_I_INCOMPLETE_CREDENTIALS && ++incompleteCredentials < 3) continue;  // no client certificate: go on without
            if (st != SEC_E_OK) {
                Flush();  // the alert SChannel may have written, if the socket takes it
                out.clear();
                outPos = 0;
                return Fail(TlsFailure::Handshake, HandshakeText(st));
            }
            negotiating = false;
            TlsIo done = Established();
            if (done != TlsIo::Ok) return done;
        }
    }

    TlsIo Established() {
        if (QueryContextAttributesW(&ctx, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
            return Fail(TlsFailure::Handshake, "SChannel gave no record sizes");
        if (!up) {
            SecPkgContext_SessionInfo session{};
            resumed = QueryContextAttributesW(&ctx, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
                      (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
        }
        if (verify && !CheckPeer()) return TlsIo::Error;
        up = true;
        return TlsIo::Ok;
    }

    // The chain to a trusted root (the system's, or one of the CA file), and the name.
    bool CheckPeer() {
        PCCERT_CONTEXT cert = nullptr;
        if (QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert) {
            // A resumed session was checked when it was made, under the same settings.
            if (resumed || up) return true;
            Fail(TlsFailure::Verify, "the server sent no certificate");
            return false;
        }
        std::string record = RecordOf(cert);
        if (up && record == checkedCert) {  // a later handshake with the same certificate
            CertFreeCertificateContext(cert);
            return true;
        }
        HCERTSTORE more = cert->hCertStore;
        HCERTSTORE both = nullptr;
        if (ca) {
            both = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
            if (both) {
                CertAddStoreToCollection(both, cert->hCertStore, 0, 0);
                CertAddStoreToCollection(both, ca->store, 0, 0);
                more = both;
            }
        }
        LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                          const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        para.RequestedUsage.Usage.cUsageIdentifier = 3;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        std::string fault;
        if (!CertGetCertificateChain(nullptr, cert, nullptr, more, &para, 0, nullptr, &chain) || !chain) {
            fault = "the certificate chain could not be built: " + SystemText(GetLastError());
        } else {
            fault = ChainFault(chain, cert);
            CertFreeCertificateChain(chain);
        }
        if (both) CertCloseStore(both, 0);
        CertFreeCertificateContext(cert);
        if (!fault.empty()) {
            Fail(TlsFailure::Verify, fault);
            return false;
        }
        checkedCert = record;
        return true;
    }

    // What is wrong with the chain for this server, in words, or "" when nothing is.
    std::string ChainFault(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT cert) {
        // A root from the CA file is trusted although the system does not know it. The chain
        // engine's own exclusive-root option is not used: not every SChannel has it.
        bool rootFromFile = false;
        if (ca && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
            rootFromFile = ca->Holds(simple->rgpElement[simple->cElement - 1]->pCertContext);
        }
        // The chain's own verdict first: some policy providers (wine's) pass a chain that ends
        // short of any root.
        DWORD bits = chain->TrustStatus.dwErrorStatus;
        if (rootFromFile) bits &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
        if (bits & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
        if (bits & CERT_TRUST_IS_UNTRUSTED_ROOT) return VerifyText(CERT_E_UNTRUSTEDROOT, chain, false);
        // An address is checked against the certificate's addresses here, a name by the policy.
        const bool numeric = IsNumericAddress(serverName);
        std::wstring name = numeric ? std::wstring() : Utf8ToWide(serverName);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = rootFromFile ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
        ssl.pwszServerName = name.empty() ? nullptr : name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = rootFromFile ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
            return "the certificate could not be checked: " + SystemText(GetLastError());
        if (status.dwError != 0) return VerifyText(static_cast<HRESULT>(status.dwError), chain, numeric);
        if (numeric && !HasAddress(cert, serverName)) return "IP address mismatch";
        if (bits & CERT_TRUST_IS_NOT_TIME_VALID) return VerifyText(CERT_E_EXPIRED, chain, numeric);
        if (bits & CERT_TRUST_IS_REVOKED) return VerifyText(CERT_E_REVOKED, chain, numeric);
        if (bits & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return VerifyText(TRUST_E_CERT_SIGNATURE, chain, numeric);
        if (bits & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return VerifyText(CERT_E_WRONG_USAGE, chain, numeric);
        if (bits & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return VerifyText(TRUST_E_BASIC_CONSTRAINTS, chain, numeric);
        constexpr DWORD kOtherFaults = CERT_TRUST_IS_CYCLIC | CERT_TRUST_INVALID_EXTENSION |
                                       CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_NAME_CONSTRAINTS |
                                       CERT_TRUST_IS_EXPLICIT_DISTRUST;
        if (bits & kOtherFaults) return "certificate verify failed (chain status " + Hex(bits) + ")";
        return {};
    }

    // Decrypts the whole records in `in` into `plain`; stops at the server's close_notify (what
    // follows it stays in `in`) and at a handshake message (a handshake then runs).
    TlsIo Decrypt() {
        if (plainPos == plain.size()) {
            plain.clear();
            plainPos = 0;
        }
        while (!in.empty() && !needMore && !peerClosed && !negotiating) {
            SecBuffer bufs[4] = {{static_cast<unsigned long>(in.size()), SECBUFFER_DATA, in.data()},
                                 {0, SECBUFFER_EMPTY, nullptr},
                                 {0, SECBUFFER_EMPTY, nullptr},
                                 {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
            const bool alert = static_cast<unsigned char>(in[0]) == kAlertRecord;  // before decrypting in place
            SECURITY_STATUS st = DecryptMessage(&ctx, &desc, 0, nullptr);
            if (st == SEC_E_INCOMPLETE_MESSAGE) {
                needMore = true;
                break;
            }
            if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE && st != SEC_I_CONTEXT_EXPIRED)
                return Fail(TlsFailure::Socket, "the secure channel broke: " + SystemText(static_cast<unsigned long>(st)),
                            kWsaEconnaborted);
            size_t data = 0;
            for (const SecBuffer& b : bufs) {
                if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                    plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                    data += b.cbBuffer;
                }
            }
            KeepExtra(bufs, 4);
            // Wine's SChannel reports the close_notify as an alert record that held no data.
            if (st == SEC_I_CONTEXT_EXPIRED || (st == SEC_E_OK && alert && data == 0)) peerClosed = true;
            if (st == SEC_I_RENEGOTIATE) {
                // A handshake message (a TLS 1.3 ticket or key update, or a renegotiation): the
                // rest of `in` goes to the handshake, which SChannel may have to answer first.
                negotiating = true;
                callFirst = true;
            }
        }
        return TlsIo::Ok;
    }

    // Bytes the next whole record still lacks (its 5-byte header tells its length).
    size_t RecordShortfall() const {
        if (in.size() < 5) return 5 - in.size();
        const size_t whole = 5 + ((static_cast<unsigned char>(in[3]) << 8) | static_cast<unsigned char>(in[4]));
        return whole > in.size() ? whole - in.size() : 1;
    }
};

CTlsChannel::CTlsChannel() : m(std::make_unique<Impl>()) {}

CTlsChannel::~CTlsChannel() {
    End();
}

bool CTlsChannel::Begin(SocketHandle s, const std::string& serverName, const TlsOptions& options,
                        const CTlsChannel* resumeFrom, const std::string& sessionPlace) {
    End();
    std::shared_ptr<Credentials> from = resumeFrom ? resumeFrom->m->cred : nullptr;
    std::wstring fromTarget = resumeFrom ? resumeFrom->m->target : std::wstring();
    *m = Impl{};
    m->sock = static_cast<SOCKET>(s);
    m->serverName = serverName;
    m->verify = options.verify;
    if (!options.caFile.empty()) {
        m->ca = CaStoreFor(options.caFile);
        if (!m->ca) {
            m->Fail(TlsFailure::Handshake, "cannot load the CA file " + options.caFile);
            return false;
        }
    }
    if (from) {
        // A data connection resumes its control connection's session: the same handle and name.
        m->cred = from;
        m->target = fromTarget;
    } else {
        std::string detail;
        m->cred = sessionPlace.empty()
                      ? NewCredentials(detail)  // a handle of its own: no session offered or kept
                      : CredentialsFor(std::string(options.verify ? "v|" : "n|") + options.caFile + "|" + sessionPlace,
                                       detail);
        if (!m->cred) {
            m->Fail(TlsFailure::Handshake, detail);
            return false;
        }
        m->target = Utf8ToWide(serverName);
    }
    m->begun = true;
    m->negotiating = true;
    return true;
}

TlsIo CTlsChannel::Handshake() {
    if (!m->begun || m->failure != TlsFailure::None) return TlsIo::Error;
    if (m->up && !m->negotiating) return m->Flush();
    TlsIo r = m->Step();
    if (r != TlsIo::Ok) return r;
    // Records that came with the last handshake message: the socket will not announce them again.
    return m->Decrypt();
}

TlsIo CTlsChannel::Read(char* buf, size_t n, size_t& got) {
    got = 0;
    if (!m->up || m->closing || m->failure != TlsFailure::None) return TlsIo::Error;
    for (;;) {
        if (m->plainPos < m->plain.size()) {
            got = std::min(n, m->plain.size() - m->plainPos);
            std::memcpy(buf, m->plain.data() + m->plainPos, got);
            m->plainPos += got;
            return TlsIo::Ok;
        }
        if (m->peerClosed) return TlsIo::Closed;
        if (m->negotiating) {
            TlsIo r = m->Step();
            if (r != TlsIo::Ok) return r;
        }
        if (m->Decrypt() != TlsIo::Ok) return TlsIo::Error;
        if (m->plainPos < m->plain.size() || m->peerClosed || m->negotiating) continue;
        switch (m->Receive(kRecvChunk)) {
            case Impl::Got::Some:
                m->needMore = false;
                break;
            case Impl::Got::Nothing:
                return TlsIo::WantRead;
            case Impl::Got::End:
                // Closed without close_notify: as for a plain connection, the protocol's lengths
                // tell whether anything is missing.
                m->peerClosed = true;
                return TlsIo::Closed;
            case Impl::Got::Error:
                return TlsIo::Error;
        }
    }
}

TlsIo CTlsChannel::Write(const char* buf, size_t n, size_t& sent) {
    sent = 0;
    if (!m->up || m->closing || m->failure != TlsFailure::None) return TlsIo::Error;
    // A record that did not all go out last time: the caller offers the same bytes again.
    if (m->writeChunk > 0) {
        TlsIo r = m->Flush();
        if (r != TlsIo::Ok) return r;
        sent = std::min(m->writeChunk, n);
        m->writeChunk = 0;
        return TlsIo::Ok;
    }
    TlsIo r = m->negotiating ? m->Step() : m->Flush();
    if (r != TlsIo::Ok) return r;
    if (n == 0) return TlsIo::Ok;
    const size_t chunk = std::min<size_t>(n, m->sizes.cbMaximumMessage);
    const size_t head = m->sizes.cbHeader, tail = m->sizes.cbTrailer;
    std::string& out = m->out;  // empty after the flush
    out.resize(head + chunk + tail);
    std::memcpy(out.data() + head, buf, chunk);
    SecBuffer bufs[4] = {{static_cast<unsigned long>(head), SECBUFFER_STREAM_HEADER, out.data()},
                         {static_cast<unsigned long>(chunk), SECBUFFER_DATA, out.data() + head},
                         {static_cast<unsigned long>(tail), SECBUFFER_STREAM_TRAILER, out.data() + head + chunk},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st = EncryptMessage(&m->ctx, 0, &desc, 0);
    if (st != SEC_E_OK) {
        out.clear();
        return m->Fail(TlsFailure::Socket, "the secure channel broke: " + SystemText(static_cast<unsigned long>(st)),
                       kWsaEconnaborted);
    }
    out.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    r = m->Flush();
    if (r == TlsIo::Ok) {
        sent = chunk;
    } else if (r == TlsIo::WantWrite) {
        m->writeChunk = chunk;
    }
    return r;
}

TlsIo CTlsChannel::Shutdown(std::string& early) {
    if (!m->up || m->failure != TlsFailure::None) return TlsIo::Error;
    if (m->plainPos < m->plain.size()) early.append(m->plain, m->plainPos, std::string::npos);
    m->plain.clear();
    m->plainPos = 0;
    if (!m->closing) {
        if (m->writeChunk > 0)
            return m->Fail(TlsFailure::Socket, "bytes were still going out when the secure channel was to end",
                           kWsaEconnaborted);
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc desc{SECBUFFER_VERSION, 1, &token};
        SECURITY_STATUS st = ApplyControlToken(&m->ctx, &desc);
        if (st == SEC_E_OK) {
            // SChannel's next step after that is the close_notify.
            SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
            unsigned long attrs = 0;
            st = InitializeSecurityContextW(&m->cred->handle, &m->ctx,
                                            m->target.empty() ? nullptr : const_cast<wchar_t*>(m->target.c_str()),
                                            kIscFlags, 0, 0, nullptr, 0, &m->ctx, &outDesc, &attrs, nullptr);
            if (outBuf.pvBuffer) {
                m->out.append(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
                FreeContextBuffer(outBuf.pvBuffer);
            }
        }
        if (st != SEC_E_OK)
            return m->Fail(TlsFailure::Socket, "cannot end the secure channel: " + SystemText(static_cast<unsigned long>(st)),
                           kWsaEconnaborted);
        m->closing = true;
    }
    TlsIo r = m->Flush();
    if (r != TlsIo::Ok) return r;
    // The server's close_notify is read one record at a time, so that the clear text behind it
    // stays in the socket for the plain reads that follow.
    while (!m->peerClosed) {
        if (m->negotiating) return m->Fail(TlsFailure::Socket, "the server began a handshake while the channel ended", kWsaEconnaborted);
        if (m->Decrypt() != TlsIo::Ok) return TlsIo::Error;
        if (m->plainPos < m->plain.size()) early.append(m->plain, m->plainPos, std::string::npos);
        m->plain.clear();
        m->plainPos = 0;
        if (m->peerClosed || m->negotiating) continue;
        bool ended = false;
        switch (m->Receive(m->RecordShortfall())) {
            case Impl::Got::Some:
                m->needMore = false;
                break;
            case Impl::Got::Nothing:
                return TlsIo::WantRead;
            case Impl::Got::End:
                ended = true;  // closed instead: the plain reads that come next find the end
                break;
            case Impl::Got::Error:
                return TlsIo::Error;
        }
        if (ended) break;
    }
    // Clear text that an earlier read took in along with the close_notify: the first of it.
    early.append(m->in);
    m->in.clear();
    m->DropContext();
    m->begun = false;
    m->up = false;
    return TlsIo::Ok;
}

size_t CTlsChannel::Pending() const {
    return m->plain.size() - m->plainPos;
}

bool CTlsChannel::Active() const {
    return m->begun;
}

bool CTlsChannel::Resumed() const {
    return m->begun && m->up && m->resumed;
}

void CTlsChannel::End() {
    m->DropContext();
    m->begun = m->up = m->negotiating = false;
    m->in.clear();
    m->out.clear();
    m->outPos = 0;
    m->plain.clear();
    m->plainPos = 0;
    m->writeChunk = 0;
}

TlsFailure CTlsChannel::Failure() const {
    return m->failure;
}

int CTlsChannel::SocketError() const {
    return m->socketError;
}

const std::string& CTlsChannel::ErrorDetail() const {
    return m->detail;
}

}  // namespace wf
