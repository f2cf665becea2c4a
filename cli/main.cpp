#include "support/Version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "inkmark-cli " << ikm::support::programVersion() << '\n';
    return 0;
}
