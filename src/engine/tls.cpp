#include "engine/tls.h"

#include "engine/socket_errors.h"
#include "platform/profile.h"

namespace wf {

TlsOptions ReadTlsSettings() {
    CProfile& profile = CProfile::User();
    TlsOptions s;
    s.verify = profile.GetInt("SharedConfig", "TlsVerify", 1) != 0;
    s.caFile = profile.GetString("SharedConfig", "TlsCAFile", "");
    return s;
}

int TlsErrorCode(const CTlsChannel& channel) {
    switch (channel.Failure()) {
        case TlsFailure::None:
            return 0;
        case TlsFailure::Verify:
            return kErrTlsVerify;
        case TlsFailure::Handshake:
            return kErrTlsHandshake;
        case TlsFailure::Socket:
            return channel.SocketError() ? channel.SocketError() : kWsaEconnaborted;
    }
    return kErrTlsHandshake;
}

std::string TlsErrorText(const CTlsChannel& channel) {
    if (channel.Failure() == TlsFailure::Socket && channel.SocketError() != 0) {
        std::string words = SocketErrorDescription(channel.SocketError());
        if (!words.empty()) return words;
    }
    return channel.ErrorDetail();
}

}  // namespace wf
