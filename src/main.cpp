/*
 * Passes argc and argv to the command-line layer and returns its exit status.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) {
  return mirelo::cli::main_entry(argc, argv);
}
