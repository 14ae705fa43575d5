#include "platform/os/windows/private_dir.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <utility>

namespace tavik::os {
namespace {

struct TokenHandle {
    HANDLE h;
    explicit TokenHandle(HANDLE value) : h(value) { }
    TokenHandle(TokenHandle const&) = delete;
    TokenHandle& operator=(TokenHandle const&) = delete;
    ~TokenHandle() { CloseHandle(h); }
};

std::unique_ptr<char[]> token_information(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return nullptr;
    TokenHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.h, kind, nullptr, 0, &size);
    auto data = std::make_unique<char[]>(size);
    if (size == 0 || !GetTokenInformation(token.h, kind, data.get(), size, &size))
        return nullptr;
    return data;
}

// The owner of new objects is the user or, for some administrators, the token's owner group.
bool owned_by_this_account(HANDLE dir)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(dir, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
            &descriptor)
        != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, decltype(&LocalFree)> free_descriptor(descriptor, &LocalFree);
    auto user = token_information(TokenUser);
    auto default_owner = token_information(TokenOwner);
    return (user && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid))
        || (default_owner && EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner.get())->Owner));
}

} // namespace

bool is_private_directory(void* handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && owned_by_this_account(handle);
}

} // namespace tavik::os
