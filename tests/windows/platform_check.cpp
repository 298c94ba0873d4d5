// The Windows platform layer on a real Windows API (run under wine by scripts/test-windows): the
// file semantics the program relies on, the registry profile, the locks, the event loop's wait and
// the digests. A plain program (no test framework is built for Windows): every failed check prints
// its line, and the status says whether any failed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/event_wait.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/disk_info.h"
#include "platform/hash.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/run_lock.h"
#include "platform/safe_lock.h"
#include "platform/secret_store.h"
#include "platform/socket.h"
#include "platform/trusted_folder.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/wide.h"

namespace wf {
namespace {

int g_failed = 0;

#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::printf("platform_check.cpp:%d: failed: %s (errno %d)\n", __LINE__, #cond, errno); \
            ++g_failed;                                                                   \
        }                                                                                 \
    } while (0)

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void Text() {
    // A name from outside the Basic Multilingual Plane survives both ways.
    const std::string name = "D\xC3\xA9j\xC3\xA0 \xF0\x9F\x93\xA6";
    CHECK(WideToUtf8(Utf8ToWide(name)) == name);
    CHECK(Utf8ToWide(name).size() == 7);  // the parcel is a surrogate pair
    struct {
        const char* path;
        const wchar_t* wide;
    } paths[] = {
        {"C:/a/b/../c.txt", L"\\\\?\\C:\\a\\c.txt"},
        {"//server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
        {"relative/x", L"relative\\x"},
        {"\\\\?\\C:\\kept", L"\\\\?\\C:\\kept"},
    };
    for (const auto& p : paths) CHECK(WidePath(p.path) == p.wide);
}

void RemoveTree(const std::string& path) {
    std::vector<std::string> names;
    if (ListFolder(path, names))
        for (const std::string& name : names) RemoveTree(path + "/" + name);
    if (!RemoveFile(path)) RemoveEmptyFolder(path);
}

void Files(const std::string& base) {
    // A folder with a name that is not ASCII, deeper than MAX_PATH allows without the prefix.
    std::string deep = base + "/d\xC3\xA9j\xC3\xA0";
    for (int i = 0; i < 12; ++i) deep += "/a-rather-long-folder-name-" + std::to_string(i);
    CHECK(deep.size() > 300);
    CHECK(MakeFolders(deep));
    CHECK(IsFolder(deep));
    const std::string file = deep + "/file \xF0\x9F\x93\xA6.bin";
    CHECK(WriteFileAtomic(file, "first"));
    std::string read;
    CHECK(ReadWholeFile(file, read) && read == "first");
    CHECK(FileSize(file) == 5);
    std::vector<std::string> names;
    CHECK(ListFolder(deep, names) && names.size() == 1 && names[0] == "file \xF0\x9F\x93\xA6.bin");

    // Renames: replacing, and refusing to replace, atomically.
    const std::string other = deep + "/other.bin";
    CHECK(WriteFileAtomic(other, "second"));
    errno = 0;
    CHECK(!RenameFile(other, file, false) && errno == EEXIST);
    CHECK(ReadWholeFile(file, read) && read == "first");
    CHECK(RenameFile(other, file, true));
    CHECK(ReadWholeFile(file, read) && read == "second" && !FileExists(other));

    // Open files may be renamed and deleted under the holder, as on Linux.
    const FileHandle held = OpenFile(file, kOpenReadWrite);
    CHECK(held != kNoFile);
    CHECK(WriteExactAt(held, "0123456789", 10, 0));
    char buf[16] = {};
    CHECK(ReadFileAt(held, buf, sizeof buf, 4) == 6 && std::memcmp(buf, "456789", 6) == 0);
    CHECK(ReadFileAt(held, buf, sizeof buf, 100) == 0);
    CHECK(TruncateFile(held, 3));
    FileInfo info;
    CHECK(FileInfoOf(held, info) && info.size == 3 && info.kind == FileInfo::kRegular);
    CHECK(info.ownedByUser && info.links == 1 && IsResumableFile(info));
    CHECK(SyncFile(held));
    CHECK(RenameFile(file, other, true));
    CHECK(RemoveFile(other));
    CHECK(CloseFile(held));

    // Opening: what exists, what does not.
    CHECK(WriteFileAtomic(file, "x"));
    errno = 0;
    CHECK(OpenFile(file, kOpenWrite | kOpenCreate | kOpenExclusive) == kNoFile && errno == EEXIST);
    errno = 0;
    CHECK(OpenFile(deep + "/missing", kOpenRead) == kNoFile && errno == ENOENT);
    errno = 0;
    CHECK(OpenFile(deep, kOpenRead) == kNoFile && errno == EISDIR);

    // A folder held for downloads: files open in it, and it cannot be moved away meanwhile.
    int error = 0;
    const FileHandle folder = OpenTrustedFolder(deep, error);
    CHECK(folder != kNoFile && error == 0);
    const FileHandle inside = OpenFileIn(folder, "in.txt", kOpenWrite | kOpenCreate);
    CHECK(inside != kNoFile && WriteExactAt(inside, "in", 2, 0) && CloseFile(inside));
    CHECK(ReadWholeFile(deep + "/in.txt", read) && read == "in");
    errno = 0;
    CHECK(OpenFileIn(folder, "a/b", kOpenRead) == kNoFile && errno == EINVAL);
    CHECK(!RenameFile(deep, deep + "-moved", false));
    CHECK(CloseFile(folder));
    CHECK(RenameFile(deep, deep + "-moved", false) && RenameFile(deep + "-moved", deep, false));
    CHECK(RemoveFile(deep + "/in.txt"));
    errno = 0;
    CHECK(OpenTrustedFolder(deep + "/missing", error) == kNoFile && error == ENOENT);

    // Dates, and what a dead process left behind.
    CHECK(SetFileModifiedTime(file, 1700000000));
    CHECK(PathInfo(file, info) && info.modifiedNs == 1700000000LL * 1000000000LL);
    CHECK(WriteFileAtomic(deep + "/stale.txt.tmp-999999-0", "left"));
    CHECK(RemoveStaleTempFiles(deep, "stale") == 1 && !FileExists(deep + "/stale.txt.tmp-999999-0"));
    CHECK(SelfExePath().find('/') == std::string::npos && SelfExePath().size() > 4);
    CHECK(RealPath(deep + "/..") == RealPath(deep.substr(0, deep.rfind('/'))));
    RemoveTree(base);
    CHECK(!FileExists(base));
}

void Profile() {
    CProfile p("Software\\Quillon\\WayfetchToteCheck");
    p.DeleteSectionTree("A");
    CHECK(p.IsEmpty("A"));
    CHECK(p.WriteString("A", "Name", "caf\xC3\xA9\r\nline"));
    CHECK(p.GetString("A", "name") == "caf\xC3\xA9  line");  // names in any case, one line
    CHECK(p.WriteInt("A/B", "Count", 5));
    CHECK(p.GetInt("A\\B", "Count", 0) == 5 && p.GetString("A\\B", "Count") == "5");
    CHECK(p.GetInt("A", "Missing", -3) == -3 && !p.HasValue("A", "Missing"));
    CHECK(p.ValueNames("A").size() == 1);
    CHECK(p.DeleteValue("A", "Name") && p.IsEmpty("A") && !p.IsEmpty("A/B"));
    CHECK(p.DeleteSectionTree("A") && p.IsEmpty("A/B"));
    CProfile readOnly("Software\\Quillon\\WayfetchToteCheck", true);
    CHECK(!readOnly.WriteString("A", "x", "y") && readOnly.IsEmpty("A"));
    p.DeleteSectionTree("");
}

void Locks() {
    {
        CRunLock first, second;
        CHECK(first.Take("C:/run/check.lock") == CRunLock::Result::kTaken);
        CHECK(second.Take("c:/RUN/check.lock") == CRunLock::Result::kBusy);  // one file, any case
    }
    CRunLock again;
    CHECK(again.Take("C:/run/check.lock") == CRunLock::Result::kTaken);

    // Held by one thread, the cross-process lock times out on another.
    {
        CSafeSingleLock held("WF_Check", LockScope::AllProcesses);
        CHECK(held.Locked());
        bool other = true;
        std::thread([&] { other = CSafeSingleLock("WF_Check", 100).Locked(); }).join();
        CHECK(!other);
    }
    bool free = false;
    std::thread([&] { free = CSafeSingleLock("WF_Check", 100).Locked(); }).join();
    CHECK(free);

    // A holder that ended without letting go leaves it abandoned, which counts as free.
    const std::wstring name = MutexName("WayfetchTote.check.", "abandoned");
    std::thread([&] { TakeNamedMutex(OpenNamedMutex(name), 0); }).join();
    const std::intptr_t mutex = OpenNamedMutex(name);
    CHECK(TakeNamedMutex(mutex, 1000) == 1);
    ReleaseNamedMutex(mutex);
    CloseNamedMutex(mutex);
}

void EventWait() {
    int error = 0;
    SocketHandle listener = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    CHECK(listener != kNoSocket && BindSocket(listener, "127.0.0.1", 0) == 0 && ListenSocket(listener, 4) == 0);
    std::string address;
    uint16_t port = 0;
    CHECK(LocalName(listener, address, port) && address == "127.0.0.1" && port != 0);
    SocketHandle client = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    const int connecting = ConnectSocket(client, "127.0.0.1", port);
    CHECK(connecting == 0 || connecting == kWsaEwouldblock);
    CHECK(WaitSocket(listener, false, 5000, error) == 1);
    SocketHandle server = AcceptSocket(listener, error);
    CHECK(server != kNoSocket);

    CEventWait wait;
    CEventWait::Ready ready[4];
    CHECK(wait.Add(server, kIoRead, 7));
    CHECK(wait.Wait(ready, 4, 0) == 0);
    CHECK(SocketSend(client, "x", 1, error) == 1);
    // Level-triggered: ready at every wait until the byte is read.
    for (int pass = 0; pass < 2; ++pass)
        CHECK(wait.Wait(ready, 4, 5000) == 1 && ready[0].key == 7 && (ready[0].events & kIoRead));
    char byte = 0;
    CHECK(SocketRecv(server, &byte, 1, error) == 1 && byte == 'x');
    CHECK(wait.Wait(ready, 4, 0) == 0);
    // A wake-up from another thread ends a wait without a limit.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wait.Wake();
    });
    CHECK(wait.Wait(ready, 4, -1) == 0);
    waker.join();
    // The peer's close reads as a hang-up (and readable: the end of the stream).
    CloseSocket(client);
    CHECK(wait.Wait(ready, 4, 5000) == 1 && (ready[0].events & (kIoHangup | kIoRead)));
    CHECK(SocketRecv(server, &byte, 1, error) == 0);
    wait.Remove(server);
    CloseSocket(server);

    // A refused connection: the outcome shows on the watch and in PendingError.
    const uint16_t closedPort = port;
    CloseSocket(listener);
    SocketHandle refused = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    const int rc = ConnectSocket(refused, "127.0.0.1", closedPort);
    if (rc == kWsaEwouldblock) {
        CHECK(wait.Add(refused, kIoWrite, 9));
        CHECK(wait.Wait(ready, 4, 5000) == 1 && ready[0].key == 9 && (ready[0].events & (kIoError | kIoHangup)));
        CHECK(PendingError(refused) == kWsaEconnrefused);
        wait.Remove(refused);
    } else {
        CHECK(rc == kWsaEconnrefused);
    }
    CloseSocket(refused);
}

void Desktop(const std::string& base) {
    // A name made safe for one Windows file name, and a link the shell can read.
    const std::string desktop = base + "/Desktop";
    struct {
        const char* name;
        const char* file;
    } names[] = {
        {"Plain", "Finish Downloading Plain.lnk"},
        {"a/b\\c:d|e", "Finish Downloading a-b-c-d-e.lnk"},
        {"what?*\"<>", "Finish Downloading what.lnk"},  // blanks in their place, trailing ones dropped
        {"dots...", "Finish Downloading dots.lnk"},
    };
    for (const auto& n : names) {
        const std::string path = LauncherPath(desktop, n.name);
        CHECK(path.rfind(desktop + "\\", 0) == 0);  // the desktop, then Windows' separator
        CHECK(path.substr(desktop.size() + 1) == n.file);
    }
    const std::string link = LauncherPath(desktop, "Check");
    CHECK(CreateLaunchers(link, SelfExePath(), "Check"));
    std::string bytes;
    // A shell link starts with its header size (76) and the link class.
    CHECK(ReadWholeFile(link, bytes) && bytes.size() > 76 && bytes.compare(0, 4, std::string("\x4c\0\0\0", 4)) == 0);
    std::vector<std::string> left;
    CHECK(ListFolder(desktop, left) && left.size() == 1);  // no temporary file stays behind
    CHECK(DeleteLaunchers(link) && !FileExists(link) && DeleteLaunchers(link));

    // The Credential Manager keeps a secret for the profile, and forgets it.
    ISecretStore* store = SecretStore();
    CHECK(store != nullptr);
    if (store) {
        CHECK(store->Store("check-key", "s\xC3\xA9" "cret"));
        CHECK(store->Load("check-key").value_or("") == "s\xC3\xA9" "cret");
        CHECK(store->Clear("check-key") && !store->Load("check-key").has_value());
    }

    CHECK(ProcessMayBeAlive(CurrentProcessId()) && !ProcessMayBeAlive(999999));
    CHECK(FreeDiskBytes(base + "/not/yet/made") > 0);
    CHECK(FileSystemUnit(base) > 0);
    CHECK(!IsReadOnlyFileSystem(base));
}

void Digests() {
    CHECK(Hex(CHash::Of(HashKind::Md5, "abc")) == "900150983cd24fb0d6963f7d28e17f72");
    CHECK(Hex(CHash::Of(HashKind::Sha1, "abc")) == "a9993e364706816aba3e25717850c26c9cd0d89d");
    CHECK(Hex(CHash::Of(HashKind::Sha256, "abc")) == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    CHECK(Hex(CHash::Of(HashKind::Sha512_256, "abc")) ==
          "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
    CHECK(Hex(CHash::Of(HashKind::Sha512, "abc")).substr(0, 16) == "ddaf35a193617aba");
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char in[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    unsigned char out[8];
    CHECK(DesEncryptBlock(key, in, out) && Hex(std::string_view(reinterpret_cast<char*>(out), 8)) == "3fa40e8a984d4815");
    std::string a(16, '\0'), b(16, '\0');
    CHECK(SecureRandomBytes(a.data(), 16) && SecureRandomBytes(b.data(), 16) && a != b);
}

}  // namespace
}  // namespace wf

int main() {
    const std::string base = wf::TempFolder() + "/wf-platform-check-" + std::to_string(wf::CurrentProcessId());
    wf::Text();
    wf::Files(base);
    wf::Desktop(base);
    wf::Profile();
    wf::Locks();
    wf::EventWait();
    wf::Digests();
    wf::RemoveTree(base);
    std::printf("%s: %d failed\n", wf::g_failed ? "FAILED" : "passed", wf::g_failed);
    return wf::g_failed ? 1 : 0;
}
