// Where a job's request goes. The job builds its target from the item when it is prepared, and
// again only when it moves to another URL (an alternate, a redirect, a mirror the window picks);
// the URL is cracked then, once, and the job, the HTTP and FTP clients and the connection pool
// read the parts from here. The route is chosen anew for each connection, so a change in the
// proxy settings applies to the next one.
#pragma once

#include <cstdint>
#include <string>

#include "engine/proxy_settings.h"
#include "util/url.h"

namespace wf {

struct JobTarget {
    std::string url;      // as the item has it (credentials may be part of it)
    std::string bareUrl;  // url without credentials: what a request line and the proxy choice see
    ServiceType service = ServiceType::Unknown;
    std::string host;
    uint16_t port = 0;
    std::string object;
    // The URL holds control bytes, which could end a request line early and smuggle in lines of
    // their own: it is never sent.
    bool controlBytes = false;
    OriginLogin login;  // the login the job sends
    ProxyRoute route;   // how the connection is made (chosen when it is)

    // Points the target at url. Credentials written into url become the login, for url's own server
    // alone; otherwise the login stays. The route stays until the next connection chooses it.
    void SetUrl(std::string to);
};

}  // namespace wf
