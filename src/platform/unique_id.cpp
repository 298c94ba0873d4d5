#include "platform/unique_id.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/unique_id_system.h"

namespace wf {

namespace {

void AppendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// "" when the file system keeps no birth time for the folder.
std::string BirthTimeText(const std::string& folder) {
    int64_t when = 0;
    std::tm local{};
    if (!FolderBirthTime(folder, when) || !LocalCalendarTime(when, local)) return "";
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace

std::string UniqueIdInput(const std::string& programPath) {
    std::string bytes = SystemMachineId();

    uint64_t memory = 0;
    if (SystemTotalMemory(memory)) AppendLittleEndian32(bytes, static_cast<uint32_t>(memory));

    const std::string temp = TempFolder();
    bytes += temp + "/";
    bytes += BirthTimeText(temp);

    bytes += programPath;
    bytes += SystemHostName();
    return bytes;
}

std::string UniqueIdFromBase64(std::string_view base64) {
    std::string id;
    for (char c : base64) {
        if (c == '+' || c == '/') continue;
        id += c;
        if (id.size() == 8) break;
    }
    return id;
}

}  // namespace wf
