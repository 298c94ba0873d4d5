#include "platform/hash.h"

namespace wf {

size_t HashSize(HashKind kind) {
    switch (kind) {
        case HashKind::Md5: return 16;
        case HashKind::Sha1: return 20;
        case HashKind::Sha256: return 32;
        case HashKind::Sha512: return 64;
        case HashKind::Sha512_256: return 32;
    }
    return 0;
}

std::string CHash::Of(HashKind kind, std::string_view bytes) {
    CHash hash(kind);
    hash.Update(bytes.data(), bytes.size());
    return hash.Final();
}

}  // namespace wf
