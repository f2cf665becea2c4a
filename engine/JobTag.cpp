#include "engine/JobTag.h"

#include <QCoreApplication>

#include <atomic>

namespace ikm::engine {

QString newJobTag()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

} // namespace ikm::engine
