#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace arvelin {

// An error value: empty on success, otherwise it carries final text for the user.
// Errors are compared by identity (`Is`), so a library may hand out one shared
// error object that callers recognise without comparing texts.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}

  explicit operator bool() const { return message_ != nullptr; }
  const std::string& Message() const {
    static const std::string empty;
    return message_ ? *message_ : empty;
  }
  bool Is(const Error& other) const { return message_ != nullptr && message_ == other.message_; }

 private:
  std::shared_ptr<const std::string> message_;
};

}  // namespace arvelin
