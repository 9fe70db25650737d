#pragma once
#include <exception>
#include <string>
#include <utility>

namespace tolvane {

// A failure with words for the member: `message` is one complete English
// sentence, shown as it stands (and also what()).
class AppError : public std::exception {
public:
    explicit AppError(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

} // namespace tolvane
