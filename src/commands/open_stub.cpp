/*
 * An open entry point that fails every call as not implemented.
 */
#include "commands/commands.hpp"
namespace mirelo::commands {
Status open(const ResolvedConfig&) { return support::fail("not implemented"); }
}
