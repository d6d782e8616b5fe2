#pragma once
// Command-line grammar, dispatch and the entry's glue.

#include <exception>
#include <string>

#include "support/error.hpp"

namespace mirelo::cli {

// Parses argv, runs one command, prints a failure; returns the process exit status.
// An exception that escapes a command (out of memory above all) is such a failure too.
int main_entry(int argc, char** argv);

// The one-line message for an exception that reached the entry: "Out of memory" for an
// allocation failure, else "Unexpected failure" with the exception's text, if any.
std::string describe_stray_exception(const std::exception_ptr& stray);

}  // namespace mirelo::cli
