#include "support/mirrors.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace wf::test {

namespace {

// A mirror's file is an old one: a file changed within the last second has only weak validators
// (apache2 marks its ETag weak and takes no If-Range date then), which no real mirror shows.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24), ec);
}

// A folder every user can walk down to: apache2 serves as www-data, and a private TMPDIR (a
// test's home) would keep it out.
fs::path OpenTempBase() {
    fs::path base = fs::temp_directory_path();
    for (fs::path p = fs::absolute(base); !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return "/tmp";
        if (p == p.root_path()) break;
    }
    return base;
}

std::string NginxHeader(const MirrorConfig& c) {
    if (c.headerName.empty()) return "";
    return "    add_header " + c.headerName + " \"" + c.headerValue + "\" always;\n";
}

}  // namespace

const char* MirrorServerName(MirrorServer server) {
    switch (server) {
        case MirrorServer::Nginx:
            return "nginx";
        case MirrorServer::Apache:
            return "apache2";
        case MirrorServer::Lighttpd:
            return "lighttpd";
        case MirrorServer::Caddy:
            return "caddy";
    }
    return "";
}

MirrorSet::MirrorSet(std::string fileName, std::string bytes)
    : m_fileName(std::move(fileName)), m_bytes(std::move(bytes)) {}

MirrorSet::~MirrorSet() {
    Stop();
    m_mirrors.clear();
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

int MirrorSet::Add(const MirrorConfig& config) {
    Mirror m;
    m.config = config;
    m_mirrors.push_back(std::move(m));
    return static_cast<int>(m_mirrors.size()) - 1;
}

bool MirrorSet::WriteFiles() {
    if (!m_dir.empty()) return true;
    std::string tmpl = (OpenTempBase() / "wf-mirrors-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        m_problem = "mirrors: cannot make a folder";
        return false;
    }
    m_dir = tmpl;
    // The servers may drop to another user: they must be able to read the files.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(m_dir + "/plain");
    WriteBytes(m_dir + "/plain/" + m_fileName, m_bytes);
    for (size_t i = 0; i < m_mirrors.size(); ++i) {
        Mirror& m = m_mirrors[i];
        const MirrorConfig& s = m.config;
        m.folder = m_dir + "/plain";
        if (s.kind != MirrorKind::BadPiece && s.kind != MirrorKind::NotFound &&
            s.kind != MirrorKind::OtherSize)
            continue;
        m.folder = m_dir + "/own" + std::to_string(i);
        fs::create_directories(m.folder);
        if (s.kind == MirrorKind::NotFound) continue;
        std::string copy = m_bytes;
        if (s.kind == MirrorKind::OtherSize) {
            if (s.sizeDelta >= 0)
                copy += std::string(static_cast<size_t>(s.sizeDelta), 'x');
            else
                copy.resize(copy.size() - std::min(copy.size(), static_cast<size_t>(-s.sizeDelta)));
        } else {
            int64_t from = std::max<int64_t>(0, s.badStart);
            int64_t to = std::min<int64_t>(static_cast<int64_t>(copy.size()),
                                           from + std::max<int64_t>(1, s.badLength));
            for (int64_t b = from; b < to; ++b)
                copy[static_cast<size_t>(b)] = static_cast<char>(~copy[static_cast<size_t>(b)]);
        }
        WriteBytes(m.folder + "/" + m_fileName, copy);
    }
    return true;
}

bool MirrorSet::StartOne(size_t i) {
    Mirror& m = m_mirrors[i];
    const MirrorConfig& c = m.config;
    const std::string name = "mirror " + std::to_string(i) + " (" + MirrorServerName(c.server) + "): ";
    if (c.kind == MirrorKind::Dropping && c.server == MirrorServer::Nginx && c.cutAfter <= 0) {
        if (!m.fault) {
            m.fault = std::make_unique<FaultServer>(c.seed);
            m.fault->SetFile(m.folder + "/" + m_fileName);
            m.fault->SetDefault(Fault::DropAtRandom());
        }
        return true;
    }
    const int64_t rate =
        c.kind == MirrorKind::Slow ? (c.bytesPerSecond > 0 ? c.bytesPerSecond : 100 * 1024) : 0;
    // Caddy has no pace of its own, and no server cuts its answers on purpose: a relay does.
    RelayOptions relay;
    if (c.kind == MirrorKind::Dropping) relay.cutAfter = c.cutAfter > 0 ? c.cutAfter : 200 * 1024;
    if (rate > 0 && c.server == MirrorServer::Caddy) relay.bytesPerSecond = rate;
    const int64_t ownRate = relay.bytesPerSecond > 0 ? 0 : rate;
    if (!m.server) {
        if (c.server == MirrorServer::Nginx) {
            NginxOptions o;
            o.docRoot = m.folder;
            o.tls = c.tls;
            if (ownRate > 0) o.extraConfig += "    limit_rate " + std::to_string(ownRate) + ";\n";
            if (c.kind == MirrorKind::Error500) o.extraConfig += "    location / { return 500; }\n";
            o.extraConfig += NginxHeader(c);
            m.server = std::make_unique<NginxServer>(o);
        } else {
            if (c.kind == MirrorKind::Error500 || c.tls) {
                m_problem = name + "500 answers and TLS are set up for nginx mirrors only";
                return false;
            }
            WebOptions o;
            o.docRoot = m.folder;
            o.bytesPerSecond = ownRate;
            o.headerName = c.headerName;
            o.headerValue = c.headerValue;
            const WebProgram program = c.server == MirrorServer::Apache     ? WebProgram::Apache
                                       : c.server == MirrorServer::Lighttpd ? WebProgram::Lighttpd
                                                                            : WebProgram::Caddy;
            m.server = std::make_unique<WebServerPeer>(program, o);
        }
    }
    if (!m.server->Start()) {
        m_missing = m.server->Missing();
        m_problem = name + m.server->Problem() + "\n" + m.server->Logs();
        return false;
    }
    if ((relay.cutAfter > 0 || relay.bytesPerSecond > 0) && !m.relay) {
        m.relay = std::make_unique<TcpRelay>(m.server->Port(), relay);
        if (m.relay->Port() == 0) {
            m_problem = name + "the relay could not listen";
            m.relay.reset();
            return false;
        }
    }
    return true;
}

bool MirrorSet::Start() {
    if (!WriteFiles()) return false;
    for (size_t i = 0; i < m_mirrors.size(); ++i)
        if (!StartOne(i)) return false;
    return true;
}

void MirrorSet::Stop() {
    for (Mirror& m : m_mirrors) {
        m.relay.reset();
        if (m.server) m.server->Stop();
        m.fault.reset();
    }
}

std::string MirrorSet::Logs() const {
    std::string text;
    for (const Mirror& m : m_mirrors)
        if (m.server) text += m.server->Logs();
    return text;
}

std::string MirrorSet::Url(size_t i) const {
    if (i >= m_mirrors.size()) return "";
    const Mirror& m = m_mirrors[i];
    const std::string path = "/" + m_fileName;
    if (m.fault) return m.fault->Url(path);
    if (m.relay) return "http://127.0.0.1:" + std::to_string(m.relay->Port()) + path;
    if (const NginxServer* nginx = Nginx(i)) return m.config.tls ? nginx->TlsUrl(path) : nginx->Url(path);
    if (m.server) return "http://127.0.0.1:" + std::to_string(m.server->Port()) + path;
    return "";
}

std::vector<std::string> MirrorSet::Urls() const {
    std::vector<std::string> urls;
    for (size_t i = 0; i < m_mirrors.size(); ++i) urls.push_back(Url(i));
    return urls;
}

std::string MirrorSet::CaFile(size_t i) const {
    const NginxServer* nginx = Nginx(i);
    return nginx && m_mirrors[i].config.tls ? nginx->CaFile() : "";
}

FaultServer* MirrorSet::Fault(size_t i) const {
    return i < m_mirrors.size() ? m_mirrors[i].fault.get() : nullptr;
}

PeerServer* MirrorSet::Server(size_t i) const {
    return i < m_mirrors.size() ? m_mirrors[i].server.get() : nullptr;
}

NginxServer* MirrorSet::Nginx(size_t i) const {
    return dynamic_cast<NginxServer*>(Server(i));
}

std::vector<LoggedRequest> MirrorSet::Requests(size_t i) const {
    std::vector<LoggedRequest> found;
    if (i >= m_mirrors.size()) return found;
    const Mirror& m = m_mirrors[i];
    if (m.fault) {
        for (const FaultRequest& r : m.fault->Requests())
            found.push_back({r.method, r.target, r.rangeStart >= 0 ? 206 : 200, r.bodySent});
        return found;
    }
    if (!m.server) return found;
    const std::string wanted = "/" + m_fileName;
    for (const LoggedRequest& r : ReadAccessLog(m.server->Dir() + "/access.log"))
        if (r.target == wanted || r.target.rfind(wanted + "?", 0) == 0) found.push_back(r);
    return found;
}

int MirrorSet::RequestCount(size_t i) const {
    int count = 0;
    for (const LoggedRequest& r : Requests(i)) count += r.method == "GET" ? 1 : 0;
    return count;
}

int64_t MirrorSet::BytesServed(size_t i) const {
    int64_t bytes = 0;
    for (const LoggedRequest& r : Requests(i))
        if (r.status == 200 || r.status == 206) bytes += r.bytes;
    return bytes;
}

}  // namespace wf::test
