/*
 * Returns the version string fixed at build time by IKM_VERSION.
 */
#include "support/Version.h"

namespace ikm::support {

QString programVersion()
{
    return QStringLiteral(IKM_VERSION);
}

} // namespace ikm::support
