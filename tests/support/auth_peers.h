// Servers that ask for logins, for the login tests: squid as a proxy asking for NTLM (its fake
// helper takes any well-formed answer and logs the user), Digest or Basic; apache2 serving files
// behind mod_auth_digest; and our own NTLM web server (ntlm_web_server.py), which checks the
// client's NTLMv2 answer with python3-ntlm-auth. Each runs as our own process on 127.0.0.1, like
// the peers of peers.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/peers.h"

namespace wf::test {

// squid asking for a proxy login of that kind (plain requests and CONNECT to any port).
class AuthSquidProxy : public SquidProxy {
  public:
    AuthSquidProxy(SquidAuth auth, std::string user, std::string password)
        : SquidProxy(auth, ProxyLogin{std::move(user), std::move(password)}) {}
};

// apache2 serving Root() behind Digest login (MD5, qop=auth) for user:password in realm "wftest".
class ApacheDigestServer : public PeerServer {
  public:
    ApacheDigestServer(std::string user, std::string password);
    ~ApacheDigestServer() override { Stop(); }
    const std::string& Root() const { return m_root; }
    std::string Url(const std::string& path) const;
    std::string AccessLog() const;

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    std::string m_user;
    std::string m_password;
    std::string m_root;
};

struct NtlmWebOptions {
    std::string user = "alice";
    std::string password;
    std::string domain;           // "" = none
    int closeAfterChallenge = 0;  // the first N challenges close the connection after them
    bool timestamp = false;       // the challenge's target info carries the server's time
    bool chunkedDenials = false;  // 401 bodies come in chunks (with a trailer), not by length
    bool byteWrites = false;      // 401 answers are written one byte at a time
};

// Our NTLM web server: Root() served to connections that logged in with an NTLMv2 answer that
// python3-ntlm-auth finds right. RequestLog() has a line per request and per authenticate message
// ("authenticate: ok ..." or "authenticate: refused <why>").
class NtlmWebServer : public PeerServer {
  public:
    explicit NtlmWebServer(NtlmWebOptions options);
    ~NtlmWebServer() override { Stop(); }
    const std::string& Root() const { return m_root; }
    std::string Url(const std::string& path) const;
    std::string RequestLog() const;
    // An OpenSSL configuration with the legacy provider on: python's MD4 needs it.
    std::string OpenSslConf() const { return Dir() + "/openssl.cnf"; }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    NtlmWebOptions m_options;
    std::string m_root;
};

// "user:realm:MD5(user:realm:password)", the line of an htdigest file.
std::string DigestFileLine(const std::string& user, const std::string& realm, const std::string& password);

}  // namespace wf::test
