// The tests' build of the console program: the keys a test made for itself, from VEXTO_TEST_VENDOR_KEYS, so
// that signatures made by the real minisign with a throw-away key can be checked end to end. Never part of
// the product.
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"

namespace vexto::cli {

session::VendorKeys programVendorKeys(platform::System& system) {
  Result<session::VendorKeys> keys =
      session::parseVendorKeys(system.environmentVariable("VEXTO_TEST_VENDOR_KEYS").value_or(""));
  if (!keys) {
    std::fprintf(stderr, "VEXTO_TEST_VENDOR_KEYS: %s\n", keys.error().c_str());
    std::exit(2);
  }
  return std::move(keys).value();
}

}  // namespace vexto::cli
