/*
 * Each of info and files returns one fixed failure, whatever the config.
 */
#include "commands/commands.hpp"
namespace mirelo::commands {
Status info(const ResolvedConfig&) { return support::fail("not implemented"); }
Status files(const ResolvedConfig&) { return support::fail("not implemented"); }
}
