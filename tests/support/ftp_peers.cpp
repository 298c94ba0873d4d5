#include "support/ftp_peers.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wf::test {

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeRootDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
    chmod(path.c_str(), 0755);
}

}  // namespace

// --- vsftpd -------------------------------------------------------------------------------------

VsftpdServer::VsftpdServer(VsftpdOptions options) : PeerServer("vsftpd", "vsftpd"), m_options(options) {
    AddLog("vsftpd.log");
    // Anonymous sessions run as the ftp user that vsftpd's package makes (vsftpd changes to that
    // user's home before the served folder); they must be able to walk down to the served folder.
    m_user = getpwnam("ftp") ? "ftp" : "nobody";
    if (geteuid() == 0) SetDropsTo(m_user);
}

std::string VsftpdServer::Url(const std::string& path) const {
    const bool tls = m_options.tls || m_options.implicitTls;
    return std::string(tls ? "ftps" : "ftp") + "://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> VsftpdServer::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    m_root = dir + "/root";
    MakeRootDir(m_root);
    MakeRootDir(dir + "/empty");
    std::string conf =
        "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\n"
        "listen_port=" +
        std::to_string(ports[0]) +
        "\n"
        "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
        "anon_root=" +
        m_root +
        "\n"
        "ftp_username=" +
        m_user + "\nnopriv_user=" + m_user + "\nsecure_chroot_dir=" + dir +
        "/empty\n"
        "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
        "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "use_localtime=NO\nxferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" +
        dir + "/vsftpd.log\ndual_log_enable=NO\nsyslog_enable=NO\n";
    if (m_options.tls || m_options.implicitTls) {
        const std::string problem = MakeTestCertificates(dir);
        if (problem == "openssl is not installed") SetMissing("openssl");
        if (!problem.empty()) throw std::runtime_error(problem);
        m_caFile = dir + "/ca.pem";
        conf +=
            "ssl_enable=YES\nallow_anon_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
            "rsa_cert_file=" +
            dir + "/server.pem\nrsa_private_key_file=" + dir + "/server.key\n";
        conf += m_options.forceTls || m_options.implicitTls
                    ? "force_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                    : "force_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n";
        if (m_options.implicitTls) conf += "implicit_ssl=YES\n";
        chmod((dir + "/server.key").c_str(), 0600);
    }
    m_conf = conf;
    if (m_options.maxRate > 0) conf += "anon_max_rate=" + std::to_string(m_options.maxRate) + "\n";
    WriteText(dir + "/vsftpd.conf", conf);
    chmod((dir + "/vsftpd.conf").c_str(), 0600);
    return {Program(), dir + "/vsftpd.conf"};
}

bool VsftpdServer::SetMaxRate(int bytesPerSecond) {
    if (!Running()) return false;
    m_options.maxRate = bytesPerSecond;
    std::string conf = m_conf;
    if (bytesPerSecond > 0) conf += "anon_max_rate=" + std::to_string(bytesPerSecond) + "\n";
    try {
        WriteText(Dir() + "/vsftpd.conf", conf);
    } catch (const std::exception&) {
        return false;
    }
    if (kill(Pid(), SIGHUP) != 0) return false;
    // The listener reads the file when the signal is handled; give it a moment.
    usleep(300 * 1000);
    return true;
}

// --- pyftpdlib ----------------------------------------------------------------------------------

PyFtpdServer::PyFtpdServer(PyFtpdOptions options)
    : PeerServer("pyftpdlib", "/usr/bin/python3"), m_options(options) {
    AddLog("pyftpd.log");
}

std::string PyFtpdServer::Url(const std::string& path, bool withLogin) const {
    std::string login = withLogin ? m_options.user + ":" + m_options.password + "@" : "";
    return std::string(m_options.tls ? "ftps" : "ftp") + "://" + login +
           "127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> PyFtpdServer::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    if (access("/usr/bin/python3", X_OK) != 0) SetMissing("/usr/bin/python3");
    m_root = dir + "/root";
    MakeRootDir(m_root);
    std::string handler = "FTPHandler";
    std::string tls;
    if (m_options.tls) {
        const std::string problem = MakeTestCertificates(dir);
        if (!problem.empty()) throw std::runtime_error(problem);
        m_caFile = dir + "/ca.pem";
        handler = "TLS_FTPHandler";
        tls = "h.certfile = " + std::string("'") + dir + "/server.pem'\nh.keyfile = '" + dir +
              "/server.key'\nh.tls_control_required = True\nh.tls_data_required = True\n";
    }
    std::string uneven;
    if (m_options.unevenRate > 0) {
        const std::string rate = std::to_string(m_options.unevenRate);
        uneven =
            "from pyftpdlib.handlers import ThrottledDTPHandler\n"
            "import itertools\n"
            "paces = itertools.count()\n"
            "class Uneven(ThrottledDTPHandler):\n"
            "    def __init__(self, sock, cmd_channel):\n"
            "        self.write_limit = " +
            rate +
            " * (10 if next(paces) % 2 else 1)\n"
            "        super().__init__(sock, cmd_channel)\n"
            "h.dtp_handler = Uneven\n";
    }
    const std::string script =
        "import logging, sys\n"
        "try:\n"
        "    from pyftpdlib.authorizers import DummyAuthorizer\n"
        "    from pyftpdlib.handlers import FTPHandler" +
        std::string(m_options.tls ? ", TLS_FTPHandler" : "") +
        "\n"
        "    from pyftpdlib.servers import FTPServer\n"
        "except ImportError as e:\n"
        "    print('missing:', e); sys.exit(3)\n"
        "logging.basicConfig(filename='" +
        dir +
        "/pyftpd.log', level=logging.INFO)\n"
        "a = DummyAuthorizer()\n"
        "a.add_user('" +
        m_options.user + "', '" + m_options.password + "', '" + m_root +
        "', perm='elr')\n"
        "a.add_anonymous('" +
        m_root +
        "')\n"
        "h = " +
        handler + "\nh.authorizer = a\nh.permit_foreign_addresses = False\n" + tls + uneven +
        "s = FTPServer(('127.0.0.1', " + std::to_string(ports[0]) + "), h)\ns.serve_forever()\n";
    WriteText(dir + "/server.py", script);
    return {Program(), dir + "/server.py"};
}

// --- our FTPS server that speaks CCC ---------------------------------------------------------------

FtpsCccServer::FtpsCccServer(bool refuseCcc)
    : PeerServer("ftps-ccc", "/usr/bin/python3"), m_refuseCcc(refuseCcc) {
    AddLog("commands.log");
}

std::string FtpsCccServer::Url(const std::string& path) const {
    return "ftps://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string FtpsCccServer::CommandLog() const {
    std::ifstream in(Dir() + "/commands.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FtpsCccServer::Prepare(const std::vector<uint16_t>& ports) {
    if (access("/usr/bin/python3", X_OK) != 0) SetMissing("/usr/bin/python3");
    const std::string& dir = Dir();
    m_root = dir + "/root";
    MakeRootDir(m_root);
    const std::string problem = MakeTestCertificates(dir);
    if (!problem.empty()) throw std::runtime_error(problem);
    m_caFile = dir + "/ca.pem";
    WriteText(dir + "/commands.log", "");
    std::vector<std::string> argv = {
        Program(), std::string(WF_SOURCE_DIR) + "/tests/support/ftps_ccc_server.py",
        "--port",  std::to_string(ports[0]),
        "--root",  m_root,
        "--cert",  dir + "/server.pem",
        "--key",   dir + "/server.key",
        "--log",   dir + "/commands.log"};
    if (m_refuseCcc) argv.push_back("--refuse-ccc");
    return argv;
}

}  // namespace wf::test
