#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace arvelin {

// What kind of failure an error reports, so that callers can tell failures apart
// without reading their texts.
enum class ErrorCode {
  None,             // no error: the code of an empty Error
  Other,            // none of the kinds below
  OutOfMemory,      // memory could not be had
  Decode,           // the encoded image could not be decoded
  Io,               // a file could not be read or written
  Stopped,          // the caller asked the work to stop
  Incomplete,       // the work was done only in part
  InvalidArgument,  // the caller handed in something the entry cannot take
};

// An error value: empty on success, otherwise it carries final text for the user
// and its kind (Code). Errors are compared by identity (`Is`), so a library may
// hand out one shared error object that callers recognise without comparing texts.
class Error {
 public:
  Error() = default;
  // An error of kind ErrorCode::Other.
  explicit Error(std::string message) : Error(ErrorCode::Other, std::move(message)) {}
  Error(ErrorCode code, std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))), code_(code) {}

  explicit operator bool() const { return message_ != nullptr; }
  const std::string& Message() const {
    static const std::string empty;
    return message_ ? *message_ : empty;
  }
  ErrorCode Code() const { return message_ ? code_ : ErrorCode::None; }
  bool Is(const Error& other) const { return message_ != nullptr && message_ == other.message_; }

 private:
  std::shared_ptr<const std::string> message_;
  ErrorCode code_ = ErrorCode::None;
};

}  // namespace arvelin
