// The exception family shared by all folders.
//
// Exception carries a UTF-16 message; ClassName() names the class as the system's texts show it.
// what() gives the message as UTF-8 for diagnostics. Destructors in this code base never throw.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/Types.h"

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  explicit Exception(const char* utf8Message);
  ~Exception() override = default;

  const String& Message() const { return message_; }
  void SetMessage(String message);
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  String message_;
  std::string utf8_;
};

#define BRV_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    const char* ClassName() const override { return #Name; }           \
  }

BRV_DECLARE_EXCEPTION(EConvertError, Exception);
BRV_DECLARE_EXCEPTION(EAbstractError, Exception);
BRV_DECLARE_EXCEPTION(EDatabaseError, Exception);
BRV_DECLARE_EXCEPTION(EArgumentError, Exception);
BRV_DECLARE_EXCEPTION(EStreamError, Exception);
BRV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
BRV_DECLARE_EXCEPTION(EIntError, Exception);
BRV_DECLARE_EXCEPTION(ERangeError, EIntError);
BRV_DECLARE_EXCEPTION(EIntOverflow, EIntError);
BRV_DECLARE_EXCEPTION(EDivByZero, EIntError);
BRV_DECLARE_EXCEPTION(EMathError, Exception);
BRV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
BRV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
BRV_DECLARE_EXCEPTION(EOverflow, EMathError);
// The kinds the log's error blocks name by class (besides the ones above).
BRV_DECLARE_EXCEPTION(EAbort, Exception);
BRV_DECLARE_EXCEPTION(EAccessViolation, Exception);
BRV_DECLARE_EXCEPTION(EControlC, Exception);
BRV_DECLARE_EXCEPTION(EStackOverflow, Exception);
BRV_DECLARE_EXCEPTION(EExternalException, Exception);
BRV_DECLARE_EXCEPTION(EInvalidPointer, Exception);
BRV_DECLARE_EXCEPTION(EListError, Exception);
BRV_DECLARE_EXCEPTION(EDBEditError, Exception);

// One error of a database engine's error stack.
struct DBSubError {
  int32_t ErrorCode = 0;
  int32_t SubCode = 0;
  int32_t NativeError = 0;
  int32_t Category = 0;
  String Message;
};

// A database engine's failure: a database error that carries the engine's stack of errors.
class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(String message, std::vector<DBSubError> errors)
      : EDatabaseError(std::move(message)), errors_(std::move(errors)) {}
  const char* ClassName() const override { return "EDBEngineError"; }
  const std::vector<DBSubError>& Errors() const { return errors_; }

 private:
  std::vector<DBSubError> errors_;
};

// An operating-system failure; ErrorCode() is the errno value.
class EOSError : public Exception {
 public:
  EOSError(String message, int errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
  const char* ClassName() const override { return "EOSError"; }
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// The message of any exception: an Exception's own text, otherwise what() read as UTF-8.
String ExceptionMessage(const std::exception& e);

// Raises EOSError for the current errno, with the operation and the system's error text.
[[noreturn]] void RaiseLastOSError(const std::string& operation);

}  // namespace platform
