/*
 * Pull, push, dev and diff each return a failure with one fixed message, ignoring their arguments
 * and the resolved config.
 */
#include "commands/commands.hpp"
namespace mirelo::commands {
Status pull(const Pull&, const ResolvedConfig&) { return support::fail("not implemented"); }
Status push(const Push&, const ResolvedConfig&) { return support::fail("not implemented"); }
Status dev(const Dev&, const ResolvedConfig&) { return support::fail("not implemented"); }
Status diff(const Selection&, const ResolvedConfig&) { return support::fail("not implemented"); }
}
