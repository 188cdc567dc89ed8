// The vendor keys compiled in; alone in its file so that setting them rebuilds nothing else.
#include "session/package_signature.h"

namespace vexto::session {

const VendorKeys& compiledVendorKeys() {
  // The build checks the keys' form (CMakeLists.txt). Should one still not read, the program fails closed:
  // a key that no signature names refuses every package instead of checking nothing.
  static const VendorKeys keys = [] {
    Result<VendorKeys> parsed = parseVendorKeys(VEXTO_VENDOR_PUBLIC_KEYS);
    return parsed ? std::move(parsed).value() : VendorKeys{install::minisign::PublicKey{}};
  }();
  return keys;
}

}  // namespace vexto::session
