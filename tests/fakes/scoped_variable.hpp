#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::testing {

// Sets an environment variable for one scope and puts the old value back, so
// that the tests after this one (WebKit's spelling dictionaries, GLib's
// folders, OpenSSL's certificate folder) see the test session's own.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace tolvane::testing
