/*
 * Turns a caught failure into one line of text and an exit status by rethrowing it, so that its
 * dynamic type picks the catch clause. The order of the clauses is therefore part of the mapping:
 * a derived kind has to stand before its base.
 */
#include "cli/error_mapping.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"

namespace velmora::cli {

int report_failure(std::exception_ptr failure, std::ostream& err) {
  auto line = [&](const std::string& text, int status) {
    err << text << '\n' << std::flush;
    return status;
  };
  try {
    // `failure` must hold an exception; rethrowing a null pointer is undefined behaviour.
    std::rethrow_exception(std::move(failure));
  } catch (const SerialPortError& e) {
    // LineBusyError derives from SerialPortError and ends here too.
    return line(fmt::format("ERROR 201: Wrong/No COM-port. Reason: {}", e.what()), 201);
  } catch (const TimeoutError& e) {
    // Behind the IoError clause, a time-out would be reported as 303.
    return line(fmt::format("ERROR 201: Wrong/No COM-port. Reason: {}", e.what()), 201);
  } catch (const NotImplementedError& e) {
    return line(fmt::format("ERROR 202: Telegram Transmission failed. Reason: {}", e.what()), 202);
  } catch (const InterruptedError& e) {
    // A write stopped by a signal between two telegrams: the transmission of the file broke off.
    return line(fmt::format("ERROR 202: Telegram Transmission failed. Reason: {}", e.what()), 202);
  } catch (const ValueError& e) {
    return line(fmt::format("ERROR 401: A value-check has failed. Reason: {}", e.what()), 401);
  } catch (const LengthError& e) {
    return line(fmt::format("ERROR 203: Corrupted data length. Reason: {}", e.what()), 203);
  } catch (const TypeError& e) {
    return line(fmt::format("ERROR 401: A value-type-check has failed. Reason: {}", e.what()), 401);
  } catch (const ChecksumError& e) {
    // The fixed text of the kind; the two checksums stay in the error's description.
    return line(fmt::format("ERROR 204: CRC check failed. Data corrupted. Reason: {}", e.message()), 204);
  } catch (const HartError& e) {
    // CommunicationError, CommandError, DeviceError
    return line(fmt::format("ERROR 205: {}", e.message()), 205);
  } catch (const BackendError& e) {
    // The message already carries its number, so no prefix is added: ArgumentError 102 prints
    // "ERROR 102: ..." and returns 102.
    return line(e.message(), e.error_code());
  } catch (const SchemaError& e) {
    return line(fmt::format("ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: {}",
                            e.what()),
                306);
  } catch (const XmlSyntaxError&) {
    return line("ERROR 301: Wrong data type. Datatype does not correspond to a XML format.", 301);
  } catch (const FileNotFoundError&) {
    return line("ERROR 302: File not found", 302);
  } catch (const PermissionError&) {
    return line("ERROR 302: File not found", 302);
  } catch (const IoError&) {
    // Takes what the narrower I/O clauses leave, such as InputFile's refusal of a directory; the
    // reason in the exception is not printed.
    return line("ERROR 303: Path corrupted.", 303);
  } catch (const std::exception& e) {
    // ReadOnlyError and the std::runtime_error for an unavailable model land here.
    return line(e.what(), 1);
  } catch (...) {
    return line("unknown failure", 1);
  }
}

}  // namespace velmora::cli
