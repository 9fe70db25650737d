#pragma once
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace tolvane {

// The system's trusted certificate authorities as a GTlsDatabase that reads
// each one only when a chain needs it: OpenSSL finds it by subject hash in the
// hashed certificate folder (the folders of SSL_CERT_DIR when set, else
// OpenSSL's default). GnuTLS's own default database parses the whole bundle at
// the first handshake and keeps every certificate for the life of the process.
//
// verify_chain checks the chain the peer sent against those authorities, for
// the purpose and the identity given, and reports each fault it finds as
// GTlsCertificateFlags; 0 only for a chain that is valid in every respect.
// The database is immutable once made and may be used from any thread.
//
// `folder` replaces the system's folders (a colon-separated list, as in
// SSL_CERT_DIR).
glib::Object<GTlsDatabase> makeSystemTrust(const std::optional<std::string>& folder = std::nullopt);

} // namespace tolvane
