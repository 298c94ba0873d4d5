// Our own FTP server for what no real server does on purpose. It serves one file (bytes in memory)
// under any path, speaks enough FTP for a download client (USER, PASS, ACCT, SYST, PWD, FEAT, TYPE,
// CWD, SIZE, MDTM, STAT, PASV, EPSV, PORT, EPRT, REST, RETR, LIST, NLST, ABOR, NOOP, HELP, QUIT) and
// misbehaves on a script: each control connection takes the next FtpFault from the queue, and the
// default (none) once the queue is empty.
//
// It runs on threads of its own on 127.0.0.1 and a port the system picked; every wait is bounded.
//
//   wf::test::FtpFaultServer ftp;
//   ftp.SetContent(data);
//   ftp.Script({FtpFault::DropMidFile(1000), FtpFault::None()});
//   fetch(ftp.Url("/pub/file.bin"));   // cut after 1000 bytes, then served (from REST) whole
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wf::test {

enum class FtpFaultMode {
    None,             // a correct server
    Garbage,          // the reply to `command` (the greeting when empty) is `text` verbatim
    Busy,             // the greeting is `text` (a 421 "try again" answer by default), then the end
    BusyLogin,        // USER is answered with `text` (a 530 "too many users" answer by default)
    DropMidFile,      // RETR sends `at` bytes of what was asked for, then closes the data connection
                      // and the control connection (no 226)
    NoComplete,       // RETR sends everything and closes the data connection, but no 226 follows
    AbortAfterData,   // RETR sends `at` bytes, closes the data connection, then answers 426
    RestRefused,      // REST is answered "502 REST not implemented."
    RestIgnored,      // REST is answered 350 but RETR sends from byte 0 anyway
    PasvOther,        // PASV names `text` (another loopback address) with the true port, where a trap
                      // listens that notes a client going there (bounced); EPSV is refused (502)
    ActiveFromOther,  // active data connections are dialled from `text` (another loopback address)
    LongLine,         // the greeting carries one line of `size` bytes
    EndlessMulti,     // the greeting is a multi-line reply that never ends (lines until the client goes)
    HugeSize,         // SIZE answers "213 " + `text` (a number beyond 63 bits by default)
    SizeDiffers,      // SIZE and the RETR reply's "(N bytes)" name the size plus `at`
    RefuseFile,       // RETR is answered with `text` alone (a 550 by default); no data is sent
    CloseAfterPass,   // PASS is not answered: the server closes the control connection instead
};

struct FtpFault {
    FtpFaultMode mode = FtpFaultMode::None;
    std::string command;  // Garbage: the command (upper case, "RETR") whose reply is replaced
    std::string text;
    int64_t at = 0;
    size_t size = 0;
    // Any mode: SIZE is refused and the RETR reply names no size, so the client cannot know it.
    bool hideSize = false;

    static FtpFault None() { return {}; }
    FtpFault WithoutSize() const {
        FtpFault f = *this;
        f.hideSize = true;
        return f;
    }
    static FtpFault Garbage(std::string command, std::string reply);
    static FtpFault Busy(std::string greeting = "421 Too many users - please try again in 5 minutes.\r\n");
    static FtpFault BusyLogin(
        std::string reply = "530 Sorry, too many users are connected, try again later.\r\n");
    static FtpFault DropMidFile(int64_t bytes);
    static FtpFault NoComplete();
    static FtpFault AbortAfterData(int64_t bytes);
    static FtpFault RestRefused();
    static FtpFault RestIgnored();
    static FtpFault PasvOther(std::string address = "127.0.0.2");
    static FtpFault ActiveFromOther(std::string source = "127.0.0.2");
    static FtpFault LongLine(size_t bytes);
    static FtpFault EndlessMulti();
    static FtpFault HugeSize(std::string digits = "99999999999999999999");
    static FtpFault SizeDiffers(int64_t delta);
    static FtpFault RefuseFile(std::string reply = "550 No such file or directory.\r\n");
    static FtpFault CloseAfterPass();
};

// What the server saw on one control connection.
struct FtpSession {
    FtpFaultMode mode = FtpFaultMode::None;
    std::vector<std::string> commands;  // as received, without CR LF (PASS and ACCT included)
    int64_t restOffset = -1;            // the last REST value
    int64_t bytesSent = 0;              // data bytes of RETR
    std::string dataPeer;               // the address that opened (or was dialled for) the data connection
    bool complete = false;              // a RETR ended with 226
    bool bounced = false;               // PasvOther: a data connection came to the other address
};

class FtpFaultServer {
  public:
    FtpFaultServer();
    ~FtpFaultServer();
    FtpFaultServer(const FtpFaultServer&) = delete;
    FtpFaultServer& operator=(const FtpFaultServer&) = delete;

    void SetContent(std::string bytes);
    // The login asked for; an empty user (the default) takes any USER and PASS. With an account
    // set, PASS is answered 332 and ACCT must carry it.
    void SetLogin(std::string user, std::string password, std::string account = "");
    // "213 YYYYMMDDhhmmss" for MDTM; "20150121072800" by default.
    void SetModified(std::string mdtm);

    void Script(const std::vector<FtpFault>& faults);
    void SetDefault(const FtpFault& fault);

    uint16_t Port() const { return m_port; }
    // "ftp://[user[:password]@]127.0.0.1:PORT" + path.
    std::string Url(const std::string& path = "/file.bin", const std::string& login = "") const;

    // Sessions so far, oldest first; a session is listed from its first command on.
    std::vector<FtpSession> Sessions() const;
    // Waits until `count` control connections have ended or the deadline passes.
    bool WaitForSessions(size_t count, int timeoutMs) const;

  private:
    struct Connection;
    void AcceptLoop();
    void Serve(Connection* conn);
    void JoinFinished();

    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::shared_ptr<const std::string> m_content;
    std::string m_user, m_password, m_account;
    std::string m_mdtm = "20150121072800";
    std::deque<FtpFault> m_script;
    FtpFault m_default;
    std::vector<std::shared_ptr<FtpSession>> m_sessions;
    size_t m_ended = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace wf::test
