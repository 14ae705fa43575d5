#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

// Sets or unsets environment variables for one scope and puts the old
// values back after it. Only for tests that start no threads meanwhile.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // nullopt unsets the variable.
    explicit ScopedEnv(std::map<std::string, std::optional<std::string>> const& values)
    {
        for (auto const& [name, value] : values)
            set(name, value);
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;
    ~ScopedEnv()
    {
        // Restored in reverse, so a variable changed twice ends as it began.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(it->first, it->second);
    }

    void set(std::string const& name, std::optional<std::string> const& value)
    {
        char const* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

private:
    static void apply(std::string const& name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace tavik::test
