// Arbitrary bytes as an XML file or as document text, then a short series of
// cursor moves and edits chosen by the input.
#include "FuzzSupport.h"
#include "config/CXMarkup.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

using ikm::config::CXMarkup;
using ikm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    auto ops = input.ConsumeIntegral<std::uint64_t>();
    const std::string rest = input.ConsumeRemainingBytesAsString();

    CXMarkup xml;
    if (mode & 1) {
        const QString path = ikm::fuzz::writeScratch(
            QStringLiteral("in.xml"), reinterpret_cast<const std::uint8_t*>(rest.data()),
            rest.size());
        // Load is expected to succeed for any bytes; a refusal traps, and libFuzzer keeps the
        // input.
        check(xml.Load(path));
    } else {
        xml.SetDoc(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
    }

    const QString names[] = {QString(), QStringLiteral("a"), QStringLiteral("Text"),
                             QStringLiteral("WatermarkConf")};
    // The value holds markup characters, a CR LF pair and a CDATA terminator, so AddElem and
    // SetData must escape them for GetData to return the value unchanged.
    const QString value = QStringLiteral("v<&>\r\n]]>");
    // Each step uses the low three bits of ops and shifts them off; 21 steps of 3 bits consume 63
    // of its 64 bits.
    for (int step = 0; step < 21; ++step, ops >>= 3) {
        switch (ops & 7) {
        case 0:
        case 1:
            xml.FindElem(names[(ops >> 1) & 3]);
            break;
        case 2:
            xml.IntoElem();
            break;
        case 3:
            xml.OutOfElem();
            break;
        case 4:
            // Only when the add reports success must the new element be current, with that tag and
            // that data.
            if (xml.AddElem(QStringLiteral("n"), value)) {
                check(xml.GetTagName() == QStringLiteral("n"));
                check(xml.GetData() == value);
            }
            break;
        case 5:
            if (xml.SetData(value)) {
                check(xml.GetData() == value);
            }
            break;
        case 6:
            xml.RemoveElem();
            break;
        default:
            (void)xml.GetData();
            break;
        }
    }

    const QString out = ikm::fuzz::scratchFolder() + QStringLiteral("/out.xml");
    // Whatever state the edits left, the document must save, and the saved file must load again.
    check(xml.Save(out));
    CXMarkup back;
    check(back.Load(out));
    return 0;
}
