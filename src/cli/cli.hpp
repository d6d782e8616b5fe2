#pragma once
// Command-line grammar, dispatch and the entry's glue.

#include "support/error.hpp"

namespace mirelo::cli {

// Parses argv, runs one command, prints a failure; returns the process exit status.
int main_entry(int argc, char** argv);

}  // namespace mirelo::cli
