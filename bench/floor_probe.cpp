// What any watermarking run over libqpdf costs at the least, for comparison
// with inkmark-cli in pdf_batch.py: open each file named on the command line
// and list its pages, nothing else. Built three times: on libqpdf alone
// (floor_qpdf), with a QCoreApplication (floor_qtcore) and with a
// QGuiApplication (floor_qtgui), so that the start-up each library set costs
// is seen beside the page tree's reading.

#include <qpdf/QPDF.hh>

#if IKM_FLOOR_QT == 1
#include <QCoreApplication>
using FloorApplication = QCoreApplication;
#elif IKM_FLOOR_QT == 2
#include <QGuiApplication>
using FloorApplication = QGuiApplication;
#endif

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
#if IKM_FLOOR_QT != 0
    FloorApplication app(argc, argv);
#endif
    size_t pages = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            QPDF pdf;
            pdf.processFile(argv[i]);
            pages += pdf.getAllPages().size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor probe: %s\n", e.what());
        return 1;
    }
    return pages > 0 ? 0 : 1;
}
