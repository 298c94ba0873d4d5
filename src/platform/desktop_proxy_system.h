// The system's part of desktop_proxy.cpp. Private to the platform layer.
#pragma once

namespace wf {

// Whether the system's environment names are case-blind (Windows'): http_proxy and HTTP_PROXY are
// then one variable.
extern const bool kCaseBlindEnvironment;

}  // namespace wf
