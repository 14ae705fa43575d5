#pragma once

namespace tavik::os {

// Whether the directory open at `handle` (a HANDLE opened with READ_CONTROL and
// FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS and FILE_FLAG_OPEN_REPARSE_POINT) is a
// directory, no reparse point, and owned by this account: its user, or the owner the token
// gives new objects (an administrators' group for some administrators).
[[nodiscard]] bool is_private_directory(void* handle);

} // namespace tavik::os
