#include "engine/job_target.h"

#include <utility>

namespace wf {

void JobTarget::SetUrl(std::string to) {
    url = std::move(to);
    const NormalisedUrl normal = NormaliseUrl(url);
    const UrlParts parts = CrackUrl(normal.url);
    bareUrl = normal.url;
    service = parts.service;
    host = parts.host;
    port = parts.port;
    object = parts.object;
    controlBytes = HasControlBytes(url);
    if (!normal.user.empty() || !normal.password.empty()) login = LoginFor(parts, normal.user, normal.password);
}

}  // namespace wf
