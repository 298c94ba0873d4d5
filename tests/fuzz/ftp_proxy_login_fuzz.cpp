// Login plans from arbitrary values and replies: no line sent ever holds a line break before its
// end, secrets never show in log lines, and the walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocols/ftp/ftp_proxy_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    wf::FtpLoginInput in;
    in.type = static_cast<wf::FtpProxyType>(data[0] % 8);
    in.port = static_cast<uint16_t>(data[1] * 256 + data[2]);
    in.proxyPort = 2121;
    // The rest: fields separated by 0xff, then reply codes.
    std::vector<std::string> fields(8);
    size_t f = 0;
    size_t i = 3;
    for (; i < size && f < fields.size(); ++i) {
        if (data[i] == 0xff) {
            ++f;
            continue;
        }
        fields[f] += static_cast<char>(data[i]);
    }
    in.proxyHost = fields[0];
    in.proxyUser = fields[1];
    in.proxyPassword = fields[2];
    in.host = fields[3];
    in.user = fields[4];
    in.password = fields[5];
    in.account = fields[6];

    const wf::FtpLoginPlan plan = wf::PlanFtpLogin(in);
    if (plan.badInput && !plan.commands.empty()) std::abort();
    for (const wf::FtpLoginCommand& c : plan.commands) {
        if (c.line.size() < 2 || c.line.find_first_of("\r\n") != c.line.size() - 2) std::abort();
        if (c.line.find('\0') != std::string::npos) std::abort();
        if (c.secret && c.logLine.find("***hidden***") == std::string::npos) std::abort();
        if (!c.secret && c.logLine != c.line) std::abort();
    }
    wf::FtpLoginNext next = wf::FirstFtpLoginStep(plan);
    size_t steps = 0;
    while (next.kind == wf::FtpLoginNext::Send) {
        const int code = i < size ? 100 + data[i++] % 500 : 230;
        const size_t before = next.index;
        next = wf::NextFtpLoginStep(plan, next.index, code);
        if (next.kind == wf::FtpLoginNext::Send && next.index <= before) std::abort();
        if (++steps > plan.commands.size()) std::abort();
    }
    return 0;
}
