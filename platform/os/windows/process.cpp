// Children through CreateProcessW: never a console window, and only the three standard
// handles given to them are inherited.
#include "platform/os/process.h"

#include "platform/os/env.h"
#include "platform/os/windows/wide.h"

#include <windows.h>

#include <memory>
#include <thread>

namespace tavik::os {
namespace {

struct Handle {
    HANDLE h { nullptr };
    Handle() = default;
    explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) { }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    Handle(Handle&& other) noexcept : h(other.h) { other.h = nullptr; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            h = other.h;
            other.h = nullptr;
        }
        return *this;
    }
    ~Handle() { reset(); }
    void reset()
    {
        if (h)
            CloseHandle(h);
        h = nullptr;
    }
};

using Failure = std::unexpected<std::string>;

Failure last_error() { return Failure(windows_error_text(GetLastError())); }

// One argument as the C run time's command-line parser reads it back.
void append_quoted(std::wstring& line, std::wstring const& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only where a quote follows them.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool has_separator(std::string const& path) { return path.find_first_of("\\/:") != std::string::npos; }

// A bare name is looked up on PATH alone, with ".exe" added when it has no extension.
std::expected<std::wstring, std::string> resolve(std::string const& program)
{
    if (has_separator(program))
        return widen(program);
    auto path = get_env("PATH");
    if (!path)
        return Failure(windows_error_text(ERROR_FILE_NOT_FOUND));
    auto wide_path = widen(*path);
    auto name = widen(program);
    wchar_t found[MAX_PATH * 4];
    DWORD n = SearchPathW(wide_path.c_str(), name.c_str(), L".exe", static_cast<DWORD>(std::size(found)), found,
        nullptr);
    if (n == 0 || n >= std::size(found))
        return Failure(windows_error_text(ERROR_FILE_NOT_FOUND));
    return std::wstring(found, n);
}

struct Child {
    Handle process;
    DWORD pid { 0 };
    Handle out_read, err_read;
};

std::expected<Handle, std::string> open_null(bool write)
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    Handle h(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
        OPEN_EXISTING, 0, nullptr));
    if (!h.h)
        return last_error();
    return h;
}

std::expected<Handle, std::string> inherited(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE)
        return Handle();
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(copy);
}

std::expected<Child, std::string> start(std::vector<std::string> const& argv, SpawnOptions options)
{
    if (argv.empty())
        return Failure(std::string("empty command"));
    auto program = resolve(argv[0]);
    if (!program)
        return Failure(program.error());

    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += L' ';
        append_quoted(line, i == 0 ? *program : widen(argv[i]));
    }

    Child child;
    Handle ends[3];
    auto wire = [&](Stream s, DWORD which, bool write, Handle* read_end) -> std::expected<Handle, std::string> {
        switch (s) {
        case Stream::Inherit:
            return inherited(which);
        case Stream::Null:
            return open_null(write);
        case Stream::Capture: {
            SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &inherit, 0))
                return last_error();
            SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
            *read_end = Handle(r);
            return Handle(w);
        }
        }
        return Handle();
    };
    auto in = wire(options.in == Stream::Capture ? Stream::Null : options.in, STD_INPUT_HANDLE, false, nullptr);
    auto out = wire(options.out, STD_OUTPUT_HANDLE, true, &child.out_read);
    auto err = wire(options.err, STD_ERROR_HANDLE, true, &child.err_read);
    for (auto* r : { &in, &out, &err }) {
        if (!*r)
            return Failure(r->error());
    }
    ends[0] = std::move(*in);
    ends[1] = std::move(*out);
    ends[2] = std::move(*err);

    STARTUPINFOEXW info {};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = ends[0].h;
    info.StartupInfo.hStdOutput = ends[1].h;
    info.StartupInfo.hStdError = ends[2].h;

    // Only these handles pass to the child, whatever else is inheritable in this process.
    HANDLE list[3];
    DWORD count = 0;
    for (auto& e : ends) {
        if (e.h)
            list[count++] = e.h;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    bool have_list = count > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size)
        && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE),
            nullptr, nullptr);
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (have_list) {
        info.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION started {};
    BOOL ok = CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
        &info.StartupInfo, &started);
    DWORD error = GetLastError();
    if (have_list)
        DeleteProcThreadAttributeList(attributes);
    if (!ok)
        return Failure(windows_error_text(error));
    CloseHandle(started.hThread);
    child.process = Handle(started.hProcess);
    child.pid = started.dwProcessId;
    return child;
}

void read_to_end(HANDLE h, std::string& sink)
{
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        sink.append(buffer, got);
}

} // namespace

std::string system_program(std::string_view name)
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string(name);
    return narrow(std::wstring_view(dir, n)) + "\\" + std::string(name) + ".exe";
}

std::expected<Finished, std::string> run(std::vector<std::string> const& argv, SpawnOptions options)
{
    auto child = start(argv, options);
    if (!child)
        return Failure(child.error());
    Finished result;
    // Both pipes are read at once, so neither can fill up and stall the child.
    std::thread err_reader;
    if (child->err_read.h)
        err_reader = std::thread([&] { read_to_end(child->err_read.h, result.err); });
    if (child->out_read.h)
        read_to_end(child->out_read.h, result.out);
    if (err_reader.joinable())
        err_reader.join();
    WaitForSingleObject(child->process.h, INFINITE);
    DWORD code = 0;
    result.exit_code = GetExitCodeProcess(child->process.h, &code) ? static_cast<int>(code) : -1;
    return result;
}

std::expected<int, std::string> spawn_detached(std::vector<std::string> const& argv, SpawnOptions options)
{
    if (options.out == Stream::Capture)
        options.out = Stream::Null;
    if (options.err == Stream::Capture)
        options.err = Stream::Null;
    // Windows keeps no zombie: closing the process handle is all the clean-up there is.
    auto child = start(argv, options);
    if (!child)
        return Failure(child.error());
    return static_cast<int>(child->pid);
}

} // namespace tavik::os
