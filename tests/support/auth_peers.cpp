#include "support/auth_peers.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "util/md5.h"

namespace wf::test {

namespace {

namespace fs = std::filesystem;

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string DigestFileLine(const std::string& user, const std::string& realm, const std::string& password) {
    return user + ":" + realm + ":" + Md5Text(user + ":" + realm + ":" + password) + "\n";
}

// --- apache2 --------------------------------------------------------------------------------------

ApacheDigestServer::ApacheDigestServer(std::string user, std::string password)
    : PeerServer("apache2", "apache2"), m_user(std::move(user)), m_password(std::move(password)) {
    if (geteuid() == 0) SetDropsTo("www-data");
    AddLog("error.log");
    AddLog("access.log");
}

std::string ApacheDigestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string ApacheDigestServer::AccessLog() const {
    return ReadTextFile(Dir() + "/access.log");
}

std::vector<std::string> ApacheDigestServer::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    const std::string modules = "/usr/lib/apache2/modules/";
    const char* needed[] = {"mod_mpm_event.so",   "mod_authn_core.so", "mod_authn_file.so",
                            "mod_auth_digest.so", "mod_authz_core.so", "mod_authz_user.so"};
    for (const char* m : needed)
        if (access((modules + m).c_str(), R_OK) != 0) {
            SetMissing(modules + m);
            throw std::runtime_error(modules + m + " is missing");
        }
    m_root = dir + "/www";
    fs::create_directories(m_root);
    WriteTextFile(dir + "/htdigest", DigestFileLine(m_user, "wftest", m_password));
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    line("ServerRoot \"" + dir + "\"");
    line("ServerName 127.0.0.1");
    line("Listen 127.0.0.1:" + std::to_string(ports[0]));
    line("PidFile \"" + dir + "/apache2.pid\"");
    line("DefaultRuntimeDir \"" + dir + "\"");
    line("Mutex file:" + dir + " default");
    line("ErrorLog \"" + dir + "/error.log\"");
    line("LogLevel warn auth_digest:info");
    line("LogFormat \"%h %u \\\"%r\\\" %>s %b\" short");
    line("CustomLog \"" + dir + "/access.log\" short");
    if (geteuid() == 0) {
        line("User " + std::string(getpwnam("www-data") ? "www-data" : "nobody"));
        line("Group " + std::string(getpwnam("www-data") ? "www-data" : "nogroup"));
    }
    line("LoadModule mpm_event_module " + modules + "mod_mpm_event.so");
    line("LoadModule authn_core_module " + modules + "mod_authn_core.so");
    line("LoadModule authn_file_module " + modules + "mod_authn_file.so");
    line("LoadModule auth_digest_module " + modules + "mod_auth_digest.so");
    line("LoadModule authz_core_module " + modules + "mod_authz_core.so");
    line("LoadModule authz_user_module " + modules + "mod_authz_user.so");
    line("StartServers 1");
    line("ServerLimit 1");
    line("ThreadsPerChild 16");
    line("MaxRequestWorkers 16");
    line("KeepAlive On");
    line("DocumentRoot \"" + m_root + "\"");
    line("<Directory \"" + m_root + "\">");
    line("  AuthType Digest");
    line("  AuthName \"wftest\"");
    line("  AuthDigestProvider file");
    line("  AuthUserFile \"" + dir + "/htdigest\"");
    line("  Require valid-user");
    line("</Directory>");
    WriteTextFile(dir + "/apache2.conf", conf);
    return {Program(), "-f", dir + "/apache2.conf", "-DFOREGROUND"};
}

// --- our NTLM web server --------------------------------------------------------------------------

NtlmWebServer::NtlmWebServer(NtlmWebOptions options)
    : PeerServer("ntlm-web", "env"), m_options(std::move(options)) {
    AddLog("requests.log");
}

std::string NtlmWebServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string NtlmWebServer::RequestLog() const {
    return ReadTextFile(Dir() + "/requests.log");
}

std::vector<std::string> NtlmWebServer::Prepare(const std::vector<uint16_t>& ports) {
    const std::string python = "/usr/bin/python3";
    const std::string module = "/usr/lib/python3/dist-packages/ntlm_auth/compute_hash.py";
    if (access(python.c_str(), X_OK) != 0 || access(module.c_str(), R_OK) != 0) {
        SetMissing("python3-ntlm-auth");
        throw std::runtime_error("python3-ntlm-auth is missing");
    }
    const std::string& dir = Dir();
    m_root = dir + "/www";
    fs::create_directories(m_root);
    WriteTextFile(OpenSslConf(),
                  "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                  "[provider_sect]\ndefault = default_sect\nlegacy = legacy_sect\n"
                  "[default_sect]\nactivate = 1\n[legacy_sect]\nactivate = 1\n");
    std::vector<std::string> argv = {Program(),
                                     "OPENSSL_CONF=" + OpenSslConf(),
                                     python,
                                     std::string(WF_SOURCE_DIR) + "/tests/support/ntlm_web_server.py",
                                     "--port",
                                     std::to_string(ports[0]),
                                     "--root",
                                     m_root,
                                     "--user",
                                     m_options.user,
                                     "--password",
                                     m_options.password,
                                     "--domain",
                                     m_options.domain,
                                     "--log",
                                     dir + "/requests.log",
                                     "--close-after-challenge",
                                     std::to_string(m_options.closeAfterChallenge)};
    if (m_options.timestamp) argv.push_back("--timestamp");
    if (m_options.chunkedDenials) argv.push_back("--chunked-denials");
    if (m_options.byteWrites) argv.push_back("--byte-writes");
    return argv;
}

}  // namespace wf::test
