// The one mapping of failures to numbered errors and exit statuses of the command line.
#pragma once

#include <exception>
#include <ostream>

namespace velmora::cli {

// Writes the failure's text to `err` and returns the exit status. The first matching row of
// the table wins; a failure outside the table is written as it is with status 1.
int report_failure(std::exception_ptr failure, std::ostream& err);

}  // namespace velmora::cli
