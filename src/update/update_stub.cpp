/*
 * Placeholder update entry points: running or applying an update fails with "not implemented", and
 * formatting gives empty text.
 */
#include "update/update.hpp"
namespace mirelo::update {
support::Result<UpdateReport> run_update(CheckOnly, Automatic) { return support::fail("not implemented"); }
std::string format_update_report(const UpdateReport&, bool) { return {}; }
support::Status apply_staged_update(const fs::path&, const std::string&) { return support::fail("not implemented"); }
void run_automatic_update() {}
}
