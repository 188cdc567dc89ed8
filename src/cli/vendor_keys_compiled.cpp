// The product's keys: those compiled in.
#include "cli/cli.h"

namespace vexto::cli {

session::VendorKeys programVendorKeys(platform::System&) {
  return session::compiledVendorKeys();
}

}  // namespace vexto::cli
