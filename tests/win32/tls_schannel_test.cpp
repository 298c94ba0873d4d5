// The SChannel side of CTlsChannel against real servers on 127.0.0.1, run under wine by
// run_tls_test.sh (which makes the certificates and starts the servers). Sockets are non-blocking
// and waited on only when the channel asks, as the engine does, so a channel that holds bytes
// without saying so stalls here instead of passing.
//
//   tls_schannel_test files key=value...   the cases with a CA file, before the test CA is trusted
//   tls_schannel_test trust CA.pem          adds the test CA to the system's ROOT store
//   tls_schannel_test system key=value...   the cases that rely on that store
//
// Prints PASS/FAIL per case (and RESUMED lines for the script to hold against nginx's log);
// exits non-zero when a case failed.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/tls_channel.h"

using wf::CTlsChannel;
using wf::TlsFailure;
using wf::TlsIo;
using wf::TlsOptions;

namespace {

std::map<std::string, std::string> g_args;
int g_failures = 0;
bool g_tls13 = false;

// Whether this system's SChannel speaks TLS 1.3 at all (wine 8's does not).
bool SystemOffersTls13() {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_3_CLIENT;
    cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    CredHandle handle{};
    TimeStamp expiry{};
    if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                  nullptr, nullptr, &handle, &expiry) != SEC_E_OK)
        return false;
    SecPkgCred_SupportedProtocols speaks{};
    bool yes = QueryCredentialsAttributesW(&handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &speaks) == SEC_E_OK &&
               (speaks.grbitProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
    FreeCredentialsHandle(&handle);
    return yes;
}

// A case on a TLS 1.3-only server where the system has no TLS 1.3: said, not failed.
bool SkipWithoutTls13(const std::string& name, const std::string& portKey) {
    if (g_tls13 || portKey.back() != '3') return false;
    std::printf("SKIP %s: this system's SChannel offers no TLS 1.3\n", name.c_str());
    return true;
}

std::string Arg(const std::string& key) {
    auto it = g_args.find(key);
    if (it == g_args.end()) {
        std::fprintf(stderr, "missing argument %s=\n", key.c_str());
        std::exit(2);
    }
    return it->second;
}

int Port(const std::string& key) {
    return std::atoi(Arg(key).c_str());
}

// only=TEXT runs the cases whose names hold TEXT (for looking into one).
bool Wanted(const std::string& name) {
    auto it = g_args.find("only");
    return it == g_args.end() || name.find(it->second) != std::string::npos;
}

void Report(const std::string& name, const std::string& problem) {
    if (problem.empty()) {
        std::printf("PASS %s\n", name.c_str());
    } else {
        std::printf("FAIL %s: %s\n", name.c_str(), problem.c_str());
        ++g_failures;
    }
    std::fflush(stdout);
}

const char* IoName(TlsIo r) {
    switch (r) {
        case TlsIo::Ok: return "Ok";
        case TlsIo::WantRead: return "WantRead";
        case TlsIo::WantWrite: return "WantWrite";
        case TlsIo::Closed: return "Closed";
        case TlsIo::Error: return "Error";
    }
    return "?";
}

const char* FailureName(TlsFailure f) {
    switch (f) {
        case TlsFailure::None: return "None";
        case TlsFailure::Verify: return "Verify";
        case TlsFailure::Handshake: return "Handshake";
        case TlsFailure::Socket: return "Socket";
    }
    return "?";
}

SOCKET Connect(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

// Waits until the socket is ready for what the channel asked; false when nothing comes for long
// (a stall: the channel held bytes or lost a wake-up).
bool WaitFor(SOCKET s, TlsIo want) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{30, 0};
    int r = want == TlsIo::WantWrite ? select(0, nullptr, &set, nullptr, &limit)
                                     : select(0, &set, nullptr, nullptr, &limit);
    return r == 1;
}

std::string Failed(const CTlsChannel& ch, TlsIo r) {
    return std::string(IoName(r)) + " (" + FailureName(ch.Failure()) + ", " + std::to_string(ch.SocketError()) +
           ", \"" + ch.ErrorDetail() + "\")";
}

// Repeats a channel call until it is neither WantRead nor WantWrite.
TlsIo Drive(SOCKET s, const std::function<TlsIo()>& call, std::string& problem) {
    for (;;) {
        TlsIo r = call();
        if (r != TlsIo::WantRead && r != TlsIo::WantWrite) return r;
        if (!WaitFor(s, r)) {
            problem = std::string("stalled waiting after ") + IoName(r);
            return TlsIo::Error;
        }
    }
}

// blocked: counts the writes the socket sent back with WantWrite.
std::string WriteAll(SOCKET s, CTlsChannel& ch, const std::string& data, int* blocked = nullptr) {
    size_t off = 0;
    while (off < data.size()) {
        size_t sent = 0;
        std::string problem;
        TlsIo r = Drive(s, [&] {
            TlsIo w = ch.Write(data.data() + off, data.size() - off, sent);
            if (w == TlsIo::WantWrite && blocked) ++*blocked;
            return w;
        }, problem);
        if (!problem.empty()) return problem;
        if (r != TlsIo::Ok) return "write: " + Failed(ch, r);
        off += sent;
    }
    return {};
}

// Reads as the engine does: a socket wait before each read unless the channel holds bytes.
// until: stop once this many bytes came (0: until the peer closes).
std::string ReadAll(SOCKET s, CTlsChannel& ch, std::string& got, size_t until = 0) {
    char buf[4000];
    for (;;) {
        if (until && got.size() >= until) return {};
        if (ch.Pending() == 0 && !WaitFor(s, TlsIo::WantRead))
            return "stalled after " + std::to_string(got.size()) + " bytes (Pending() was 0)";
        size_t n = 0;
        const size_t room = until ? std::min(sizeof buf, until - got.size()) : sizeof buf;
        TlsIo r = ch.Read(buf, room, n);
        if (r == TlsIo::Ok) {
            got.append(buf, n);
        } else if (r == TlsIo::WantWrite) {
            if (!WaitFor(s, r)) return "stalled waiting to write during a read";
        } else if (r == TlsIo::Closed) {
            return {};
        } else if (r != TlsIo::WantRead) {
            return "read: " + Failed(ch, r);
        }
    }
}

std::string FileBytes(const std::string& path) {
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

struct Connection {
    SOCKET s = INVALID_SOCKET;
    CTlsChannel ch;
    ~Connection() {
        ch.End();
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// Connects and shakes hands; "" when up, else what happened.
std::string Open(Connection& c, int port, const std::string& name, const TlsOptions& options,
                 const CTlsChannel* resumeFrom = nullptr, const std::string& place = "") {
    c.s = Connect(port);
    if (c.s == INVALID_SOCKET) return "cannot connect to port " + std::to_string(port);
    if (!c.ch.Begin(static_cast<wf::SocketHandle>(c.s), name, options, resumeFrom, place))
        return "Begin: " + Failed(c.ch, TlsIo::Error);
    std::string problem;
    TlsIo r = Drive(c.s, [&] { return c.ch.Handshake(); }, problem);
    if (!problem.empty()) return problem;
    return r == TlsIo::Ok ? "" : "handshake: " + Failed(c.ch, r);
}

// An HTTP/1.1 GET with Connection: close; the body, or a problem.
std::string Get(Connection& c, const std::string& host, const std::string& path, std::string& body) {
    std::string problem =
        WriteAll(c.s, c.ch, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    if (!problem.empty()) return problem;
    std::string response;
    problem = ReadAll(c.s, c.ch, response);
    if (!problem.empty()) return problem;
    size_t end = response.find("\r\n\r\n");
    if (end == std::string::npos || response.compare(0, 12, "HTTP/1.1 200") != 0)
        return "bad response: " + response.substr(0, 80);
    body = response.substr(end + 4);
    return {};
}

// --- cases -------------------------------------------------------------------------------------

struct HandshakeCase {
    const char* name;
    const char* portKey;
    const char* serverName;
    bool verify;
    const char* caKey;        // argument naming the CA file, or "" for none
    TlsFailure failure;       // None: the channel comes up and serves a file
    const char* detail;       // the words expected for a failure (a prefix)
    const char* path;         // what to fetch when up
};

void RunHandshakeCases(const std::vector<HandshakeCase>& cases) {
    for (const HandshakeCase& k : cases) {
        if (!Wanted(k.name) || SkipWithoutTls13(k.name, k.portKey)) continue;
        TlsOptions options;
        options.verify = k.verify;
        if (*k.caKey) options.caFile = Arg(k.caKey);
        Connection c;
        std::string problem = Open(c, Port(k.portKey), k.serverName, options);
        if (k.failure == TlsFailure::None) {
            std::string body;
            if (problem.empty()) problem = Get(c, k.serverName, k.path, body);
            if (problem.empty() && body != FileBytes(Arg(std::string("file") + k.path)))
                problem = "the body (" + std::to_string(body.size()) + " bytes) is not the file";
        } else if (problem.empty()) {
            problem = "came up, expected a failure";
        } else if (c.ch.Failure() != k.failure || c.ch.ErrorDetail().rfind(k.detail, 0) != 0) {
            problem = std::string("expected ") + FailureName(k.failure) + " \"" + k.detail + "\", got " + problem;
        } else {
            problem.clear();
        }
        Report(k.name, problem);
    }
}

void PrintResumed(const char* label, const Connection& c) {
    std::printf("RESUMED %s %d\n", label, c.ch.Resumed() ? 1 : 0);
}

// Sessions: a second channel to the same place may resume; a data channel resumes its control
// channel's session; a channel without a place offers none.
void RunSessionCases() {
    if (!Wanted("sessions")) return;
    TlsOptions options;
    options.caFile = Arg("ca");
    const int port = Port("nginx12");
    const std::string place = "localhost:" + std::to_string(port);
    std::string problem, body;
    Connection first, second, data, alone;
    problem = Open(first, port, "localhost", options, nullptr, place);
    if (problem.empty()) problem = Get(first, "localhost", "/small.txt?first", body);
    if (problem.empty() && first.ch.Resumed()) problem = "the first channel says it resumed";
    if (problem.empty()) problem = Open(second, port, "localhost", options, nullptr, place);
    if (problem.empty()) problem = Get(second, "localhost", "/small.txt?second", body);
    if (problem.empty()) problem = Open(data, port, "localhost", options, &first.ch, "");
    if (problem.empty()) problem = Get(data, "localhost", "/small.txt?data", body);
    if (problem.empty()) problem = Open(alone, port, "localhost", options, nullptr, "");
    if (problem.empty()) problem = Get(alone, "localhost", "/small.txt?alone", body);
    PrintResumed("first", first);
    PrintResumed("second", second);
    PrintResumed("data", data);
    PrintResumed("alone", alone);
    Report("sessions: place, resumeFrom and no place all come up", problem);
}

// FTP's CCC against tls_peer.py: "200 go" and "EARLY" come before the server's close_notify,
// "CLEAR" after it in clear text; then a clear-text line each way.
void RunShutdownCase(const char* name, const char* portKey) {
    if (!Wanted(name) || SkipWithoutTls13(name, portKey)) return;
    TlsOptions options;
    options.caFile = Arg("ca");
    Connection c;
    std::string problem = Open(c, Port(portKey), "localhost", options);
    std::string line, early;
    if (problem.empty()) problem = WriteAll(c.s, c.ch, "CCC\n");
    if (problem.empty()) problem = ReadAll(c.s, c.ch, line, 8);
    if (problem.empty() && line != "200 go\r\n") problem = "reply before the closure: " + line;
    if (problem.empty()) {
        TlsIo r = Drive(c.s, [&] { return c.ch.Shutdown(early); }, problem);
        if (problem.empty() && r != TlsIo::Ok) problem = "shutdown: " + Failed(c.ch, r);
    }
    if (problem.empty() && c.ch.Active()) problem = "still active after the shutdown";
    // What came after the close_notify: clear text, from `early` (if the channel had it) and the
    // socket.
    std::string clear;
    if (problem.empty()) {
        if (early.compare(0, 7, "EARLY\r\n") != 0) problem = "early data: \"" + early + "\"";
        clear = early.substr(std::min<size_t>(7, early.size()));
        u_long blocking = 0;
        ioctlsocket(c.s, FIONBIO, &blocking);
        char buf[64];
        while (problem.empty() && clear.size() < 7) {
            int n = recv(c.s, buf, sizeof buf, 0);
            if (n <= 0) {
                problem = "the clear text did not come";
                break;
            }
            clear.append(buf, static_cast<size_t>(n));
        }
        if (problem.empty() && clear != "CLEAR\r\n") problem = "clear text: \"" + clear + "\"";
    }
    if (problem.empty()) {
        send(c.s, "bye\r\n", 5, 0);
        std::string echo;
        char buf[64];
        int n;
        while (echo.find('\n') == std::string::npos && (n = recv(c.s, buf, sizeof buf, 0)) > 0)
            echo.append(buf, static_cast<size_t>(n));
        if (echo != "ECHO bye\r\n") problem = "the server read our clear text as: \"" + echo + "\"";
    }
    Report(name, problem);
}

uint32_t Fnv1a(const std::string& data) {
    uint32_t h = 2166136261u;
    for (unsigned char ch : data) h = (h ^ ch) * 16777619u;
    return h;
}

// Many records out through a socket that fills: the server takes its time to read.
void RunSinkCase(const char* name, const char* portKey) {
    if (!Wanted(name) || SkipWithoutTls13(name, portKey)) return;
    TlsOptions options;
    options.caFile = Arg("ca");
    Connection c;
    std::string problem = Open(c, Port(portKey), "localhost", options);
    std::string data(8u << 20, '\0');
    uint32_t x = 12345;
    for (char& ch : data) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 23);
    }
    std::string reply;
    int blocked = 0;
    if (problem.empty()) problem = WriteAll(c.s, c.ch, "SINK " + std::to_string(data.size()) + "\n");
    if (problem.empty()) problem = WriteAll(c.s, c.ch, data, &blocked);
    std::printf("INFO %s: %d writes met a full socket\n", name, blocked);
    if (problem.empty()) problem = ReadAll(c.s, c.ch, reply);
    char want[64];
    std::snprintf(want, sizeof want, "GOT %zu %08x\n", data.size(), Fnv1a(data));
    if (problem.empty() && reply != want) problem = "server: \"" + reply + "\", expected \"" + want + "\"";
    Report(name, problem);
}

int Trust(const std::string& path) {
    std::string pem = FileBytes(path);
    DWORD size = 0;
    std::vector<BYTE> der;
    if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                             &size, nullptr, nullptr)) {
        der.resize(size);
        CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr);
    }
    if (der.empty() || !CertAddEncodedCertificateToSystemStoreA("ROOT", der.data(), size)) {
        std::printf("FAIL cannot add %s to the ROOT store (%lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    std::printf("the test CA is in the ROOT store\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s files|system key=value... | trust CA.pem\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "trust" && argc == 3) return Trust(argv[2]);
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq) g_args[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const TlsFailure ok = TlsFailure::None, verify = TlsFailure::Verify;
    g_tls13 = SystemOffersTls13();
    if (mode == "files") {
        RunHandshakeCases({
            {"GET over TLS 1.2, CA file", "nginx12", "localhost", true, "ca", ok, "", "/big.bin"},
            {"GET over TLS 1.3, CA file", "nginx13", "localhost", true, "ca", ok, "", "/big.bin"},
            {"CA file holding another CA first", "nginx12", "localhost", true, "bundle", ok, "", "/small.txt"},
            {"address as the name, CA file", "nginx12", "127.0.0.1", true, "ca", ok, "", "/small.txt"},
            {"verify off takes any certificate", "nginx12", "wrong.localhost", false, "", ok, "", "/small.txt"},
            {"address not in the certificate", "nginx12", "::1", true, "ca", verify, "IP address mismatch", ""},
            {"unknown CA", "nginx12", "localhost", true, "", verify, "unable to get local issuer certificate", ""},
            {"CA file of another CA", "nginx12", "localhost", true, "otherca", verify,
             "unable to get local issuer certificate", ""},
            {"expired, CA file", "nginx12", "expired.localhost", true, "ca", verify, "certificate has expired", ""},
            {"wrong name, CA file", "nginx12", "wrong.localhost", true, "ca", verify, "hostname mismatch", ""},
            {"a plain HTTP port", "plain", "localhost", true, "ca", TlsFailure::Handshake, "", ""},
            {"missing CA file", "nginx12", "localhost", true, "missingca", TlsFailure::Handshake,
             "cannot load the CA file", ""},
        });
        RunSessionCases();
        RunShutdownCase("CCC over TLS 1.2: close_notify both ways, early data, clear text after", "peer12");
        RunShutdownCase("CCC over TLS 1.3: close_notify both ways, early data, clear text after", "peer13");
        RunSinkCase("8 MiB written over TLS 1.2 through a full socket", "peer12");
        RunSinkCase("8 MiB written over TLS 1.3 through a full socket", "peer13");
    } else if (mode == "system") {
        RunHandshakeCases({
            {"system trust", "nginx12", "localhost", true, "", ok, "", "/small.txt"},
            {"system trust over TLS 1.3", "nginx13", "localhost", true, "", ok, "", "/big.bin"},
            {"expired, system trust", "nginx12", "expired.localhost", true, "", verify, "certificate has expired", ""},
            {"wrong name, system trust", "nginx12", "wrong.localhost", true, "", verify, "hostname mismatch", ""},
        });
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    WSACleanup();
    return g_failures ? 1 : 0;
}
