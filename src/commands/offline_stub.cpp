/*
 * Init and package entry points that fail every call with a "not implemented" error.
 */
#include "commands/commands.hpp"
namespace mirelo::commands {
Status init(const Init&, const ResolvedConfig&) { return support::fail("not implemented"); }
Status package(const Package&, const ResolvedConfig&) { return support::fail("not implemented"); }
}
