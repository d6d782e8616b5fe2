/*
 * Always fails: prints a not-implemented error and returns status 1.
 */
#include "cli/cli.hpp"
#include <cstdio>
namespace mirelo::cli {
int main_entry(int, char**) { std::fputs("error: not implemented\n", stderr); return 1; }
}
