// Failure kinds of the device layer and the program's numbered errors.
//
// Every failure below the two front ends is one of these exceptions. The command line maps
// them to exit statuses and the web service to HTTP statuses, each in one place of its own;
// nothing in between catches and hides them.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Root of every failure kind the device layer raises.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text) : std::runtime_error(text) {}
  // The failure's own text, as handed to the error mappings.
  std::string text() const { return what(); }
};

// ---- Plain failure kinds -------------------------------------------------------------------

class ValueError : public Failure {
 public:
  using Failure::Failure;
};
class TypeError : public Failure {
 public:
  using Failure::Failure;
};
class LengthError : public Failure {
 public:
  using Failure::Failure;
};
class NotImplementedError : public Failure {
 public:
  using Failure::Failure;
};
class ReadOnlyError : public Failure {
 public:
  using Failure::Failure;
};
// The file does not match its XML schema; carries the validator's message.
class SchemaError : public Failure {
 public:
  using Failure::Failure;
};
// The file is not well-formed XML.
class XmlSyntaxError : public Failure {
 public:
  using Failure::Failure;
};

// Input/output failures. Serial-port errors, time-outs, missing files and refused permissions
// are I/O errors too; the error mappings test the narrower kinds first.
class IoError : public Failure {
 public:
  using Failure::Failure;
};
class SerialPortError : public IoError {
 public:
  using IoError::IoError;
};
// The serial line is held by another program.
class LineBusyError : public SerialPortError {
 public:
  using SerialPortError::SerialPortError;
};
// A device session was stopped between two exchanges because its program is ending.
class InterruptedError : public IoError {
 public:
  using IoError::IoError;
};
class TimeoutError : public IoError {
 public:
  using IoError::IoError;
};
class FileNotFoundError : public IoError {
 public:
  using IoError::IoError;
};
class PermissionError : public IoError {
 public:
  using IoError::IoError;
};

// ---- Numbered errors -------------------------------------------------------------------------

// Base of the program's own numbered errors. The message always reads "ERROR {code}: {text}",
// with the class name standing in for a missing text.
class BackendError : public Failure {
 public:
  BackendError(int error_code, const std::string& text, const char* class_name = "BackendError");
  int error_code() const { return error_code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int error_code_;
  std::string message_;
};

// 1xx: wrong arguments, wrong port, wrong device connected.
class ArgumentError : public BackendError {
 public:
  explicit ArgumentError(int code, const std::string& text = "") : BackendError(code, text, "ArgumentError") {}
};
// 2xx: a telegram exchange delivered unusable data.
class TransmissionError : public BackendError {
 public:
  explicit TransmissionError(int code, const std::string& text = "")
      : BackendError(code, text, "TransmissionError") {}
};
// 3xx: a configuration or project file cannot be used.
class FileError : public BackendError {
 public:
  explicit FileError(int code, const std::string& text = "") : BackendError(code, text, "FileError") {}
};
// 4xx: a value or device state forbids the action.
class DataError : public BackendError {
 public:
  explicit DataError(int code, const std::string& text = "") : BackendError(code, text, "DataError") {}
};

// ---- HART errors -----------------------------------------------------------------------------

// Errors of a HART exchange. `message` is what the command line shows; what() is the
// error's own description, the text it was raised with. The two differ only for
// ChecksumError.
class HartError : public Failure {
 public:
  explicit HartError(const std::string& message) : Failure(message), message_(message) {}
  const std::string& message() const { return message_; }

 protected:
  HartError(const std::string& description, const std::string& message) : Failure(description), message_(message) {}

 private:
  std::string message_;
};

// First status byte with bit 7 set. `communication_status` is the status text ("0b11000000").
class CommunicationError : public HartError {
 public:
  explicit CommunicationError(const std::string& status,
                              const std::string& text = "Communication error in HART-transmission")
      : HartError(text + ", communication status bits: " + status), communication_status(status) {}
  std::string communication_status;

 protected:
  struct Plain {};
  CommunicationError(Plain, const std::string& description, const std::string& message)
      : HartError(description, message) {}
};

class CommandError : public HartError {
 public:
  explicit CommandError(const std::string& text = "Command error in HART-transmission") : HartError(text) {}
};

class DeviceError : public HartError {
 public:
  explicit DeviceError(int status, const std::string& text = "Device error in HART-transmission")
      : HartError(text + ", device status bits: " + std::to_string(status)), device_status(status) {}
  int device_status;
};

// A reply whose frame checksum does not match. Its `message` is always the fixed text alone,
// without status bits; the description names the two checksums ("Received Checksum shall be
// 146, but is 200").
class ChecksumError : public CommunicationError {
 public:
  static constexpr const char* TEXT = "Telegram-Checksum isn't correct, please check.";
  explicit ChecksumError(const std::string& description = TEXT) : CommunicationError(Plain{}, description, TEXT) {}
};

}  // namespace velmora
