#include "tests/windows/support.h"

#include "platform/os/env.h"
#include "platform/os/windows/wide.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

namespace tavik::wintest {
namespace {

void set_var(std::string const& name, std::optional<std::string> const& value)
{
    auto wide_name = os::widen(name);
    if (value)
        SetEnvironmentVariableW(wide_name.c_str(), os::widen(*value).c_str());
    else
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

std::wstring quoted_line(std::vector<std::string> const& argv)
{
    std::wstring line;
    for (auto const& arg : argv) {
        if (!line.empty())
            line += L' ';
        line += L'"' + os::widen(arg) + L'"';
    }
    return line;
}

// An environment block: this process's, with the changes applied.
std::wstring environment_block(std::map<std::string, std::optional<std::string>> const& changes)
{
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        auto eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (auto const& [name, value] : changes) {
        if (value)
            vars[os::widen(name)] = os::widen(*value);
        else
            vars.erase(os::widen(name));
    }
    std::wstring out;
    for (auto const& [name, value] : vars)
        out += name + L"=" + value + L'\0';
    out += L'\0';
    return out;
}

struct Started {
    HANDLE process;
    HANDLE out_read;
    HANDLE err_read;
};

Started start(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& env,
    bool capture_err)
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    if (capture_err) {
        CreatePipe(&err_read, &err_write, &inherit, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
        nullptr);
    STARTUPINFOW info {};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = null_in;
    info.hStdOutput = out_write;
    info.hStdError = capture_err ? err_write : GetStdHandle(STD_ERROR_HANDLE);
    auto line = quoted_line(argv);
    auto block = environment_block(env);
    PROCESS_INFORMATION started {};
    BOOL ok = CreateProcessW(os::widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &info, &started);
    CloseHandle(out_write);
    if (err_write)
        CloseHandle(err_write);
    CloseHandle(null_in);
    if (!ok)
        throw std::runtime_error("cannot start " + argv[0] + ": " + os::windows_error_text(GetLastError()));
    CloseHandle(started.hThread);
    return { started.hProcess, out_read, err_read };
}

void read_all(HANDLE h, std::string& sink)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        sink.append(buffer, got);
}

} // namespace

std::string unix_lines(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::string unique_name(std::string_view prefix)
{
    std::uint64_t n = 0;
    if (!os::random_bytes(&n, sizeof n))
        n = GetTickCount64() ^ GetCurrentProcessId();
    return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n % 1000000007u);
}

ProcessResult run(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& env,
    std::chrono::milliseconds timeout)
{
    auto child = start(argv, env, true);
    ProcessResult result;
    std::thread err_reader([&] { read_all(child.err_read, result.err); });
    std::thread out_reader([&] { read_all(child.out_read, result.out); });
    if (WaitForSingleObject(child.process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
        result.timed_out = true;
    }
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
    CloseHandle(child.process);
    CloseHandle(child.out_read);
    CloseHandle(child.err_read);
    result.out = unix_lines(result.out);
    result.err = unix_lines(result.err);
    return result;
}

Child::Child(std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& env)
{
    auto started = start(argv, env, false);
    m_process = started.process;
    m_out = started.out_read;
}

Child::~Child()
{
    if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
        TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, INFINITE);
    CloseHandle(m_process);
    CloseHandle(m_out);
}

std::string Child::first_line()
{
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(m_out, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        if (c != '\r')
            line += c;
    }
    return line;
}

int Child::wait(std::chrono::milliseconds timeout)
{
    if (WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return static_cast<int>(code);
}

ScopedEnv::ScopedEnv(std::map<std::string, std::optional<std::string>> const& values)
{
    for (auto const& [name, value] : values) {
        m_saved.emplace_back(name, os::get_env(name));
        set_var(name, value);
    }
}

ScopedEnv::~ScopedEnv()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        set_var(it->first, it->second);
}

} // namespace tavik::wintest
