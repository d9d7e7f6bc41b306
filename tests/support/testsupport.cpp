#include "testsupport.h"

namespace testsupport {

QString binDir()
{
    return QStringLiteral(ZENTAVO_BIN_DIR);
}

} // namespace testsupport
