#include "cli/cli.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  mirelo::platform::prepare_standard_streams();
  return mirelo::cli::main_entry(argc, argv);
}
