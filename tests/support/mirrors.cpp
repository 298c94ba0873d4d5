#include "support/mirrors.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace wf::test {

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

MirrorSet::MirrorSet(std::string fileName, std::string bytes)
    : m_fileName(std::move(fileName)), m_bytes(std::move(bytes)) {}

MirrorSet::~MirrorSet() {
    Stop();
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
    std::string tmpl = (fs::temp_directory_path() / "wf-mirrors-XXXXXX").string();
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
        const MirrorConfig& s = m_mirrors[i].config;
        if (s.kind != MirrorKind::BadPiece) continue;
        std::string bad = m_bytes;
        int64_t from = std::max<int64_t>(0, s.badStart);
        int64_t to =
            std::min<int64_t>(static_cast<int64_t>(bad.size()), from + std::max<int64_t>(1, s.badLength));
        for (int64_t b = from; b < to; ++b)
            bad[static_cast<size_t>(b)] = static_cast<char>(~bad[static_cast<size_t>(b)]);
        std::string folder = m_dir + "/bad" + std::to_string(i);
        fs::create_directories(folder);
        WriteBytes(folder + "/" + m_fileName, bad);
    }
    return true;
}

bool MirrorSet::Start() {
    if (!WriteFiles()) return false;
    for (size_t i = 0; i < m_mirrors.size(); ++i) {
        Mirror& m = m_mirrors[i];
        if (m.config.kind == MirrorKind::Dropping) {
            if (!m.fault) {
                m.fault = std::make_unique<FaultServer>(m.config.seed);
                m.fault->SetFile(m_dir + "/plain/" + m_fileName);
                m.fault->SetDefault(Fault::DropAtRandom());
            }
            continue;
        }
        if (!m.nginx) {
            NginxOptions o;
            o.docRoot = m_dir + "/plain";
            switch (m.config.kind) {
                case MirrorKind::Slow:
                    o.extraConfig =
                        "    limit_rate " +
                        std::to_string(m.config.bytesPerSecond > 0 ? m.config.bytesPerSecond : 100 * 1024) +
                        ";";
                    break;
                case MirrorKind::BadPiece:
                    o.docRoot = m_dir + "/bad" + std::to_string(i);
                    break;
                case MirrorKind::Error500:
                    o.extraConfig = "    location / { return 500; }";
                    break;
                default:
                    break;
            }
            m.nginx = std::make_unique<NginxServer>(o);
        }
        if (!m.nginx->Start()) {
            m_missing = m.nginx->Missing();
            m_problem = "mirror " + std::to_string(i) + ": " + m.nginx->Problem();
            return false;
        }
    }
    return true;
}

void MirrorSet::Stop() {
    for (Mirror& m : m_mirrors) {
        if (m.nginx) m.nginx->Stop();
        m.fault.reset();
    }
}

std::string MirrorSet::Logs() const {
    std::string text;
    for (const Mirror& m : m_mirrors)
        if (m.nginx) text += m.nginx->Logs();
    return text;
}

std::string MirrorSet::Url(size_t i) const {
    if (i >= m_mirrors.size()) return "";
    const Mirror& m = m_mirrors[i];
    if (m.fault) return m.fault->Url("/" + m_fileName);
    if (m.nginx) return m.nginx->Url("/" + m_fileName);
    return "";
}

std::vector<std::string> MirrorSet::Urls() const {
    std::vector<std::string> urls;
    for (size_t i = 0; i < m_mirrors.size(); ++i) urls.push_back(Url(i));
    return urls;
}

FaultServer* MirrorSet::Fault(size_t i) const {
    return i < m_mirrors.size() ? m_mirrors[i].fault.get() : nullptr;
}

NginxServer* MirrorSet::Nginx(size_t i) const {
    return i < m_mirrors.size() ? m_mirrors[i].nginx.get() : nullptr;
}

int MirrorSet::RequestCount(size_t i) const {
    if (i >= m_mirrors.size()) return 0;
    const Mirror& m = m_mirrors[i];
    if (m.fault) return static_cast<int>(m.fault->RequestCount());
    if (!m.nginx) return 0;
    int count = 0;
    for (const LoggedRequest& r : m.nginx->Requests("/" + m_fileName)) count += r.method == "GET" ? 1 : 0;
    return count;
}

}  // namespace wf::test
