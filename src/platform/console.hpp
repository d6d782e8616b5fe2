#pragma once
// The standard streams as the program writes them.

namespace mirelo::platform {

// Makes standard input, output and error carry bytes unchanged (Windows would otherwise
// turn "\n" into "\r\n", and JSON consumers compare bytes). Call once, before any output.
void prepare_standard_streams();

}  // namespace mirelo::platform
