#include "platform/win32/file_owner.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace wf {

namespace {

// The process token's user and default owner, read once.
struct TokenOwners {
    std::vector<unsigned char> user, owner;
    TokenOwners() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        user = Query(token, TokenUser);
        owner = Query(token, TokenOwner);
        CloseHandle(token);
    }
    static std::vector<unsigned char> Query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
        DWORD size = 0;
        GetTokenInformation(token, what, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) buffer.clear();
        return buffer;
    }
    PSID User() const { return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid; }
    PSID Owner() const { return owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner; }
};

}  // namespace

bool OwnedByUser(HANDLE file) {
    static const TokenOwners token;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool mine = owner && ((token.User() && EqualSid(owner, token.User())) ||
                                (token.Owner() && EqualSid(owner, token.Owner())));
    LocalFree(descriptor);
    return mine;
}

}  // namespace wf
