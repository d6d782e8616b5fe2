/*
 * Stub lint entry points: each fails with "not implemented" instead of checking.
 */
#include "lint/check.hpp"
namespace mirelo::lint {
support::Result<std::vector<Diagnostic>> collect_diagnostics(const workspace::Selection&) { return support::fail("not implemented"); }
support::Status check(const workspace::Selection&, const config::ResolvedConfig&) { return support::fail("not implemented"); }
}
