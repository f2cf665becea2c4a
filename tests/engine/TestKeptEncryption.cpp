// Outputs of encrypted sources keep the source's encryption: algorithm,
// permissions and passwords, at the PDF version that encryption needs.

#include "engine/PdfWatermark.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

// One parameter set: qpdf encrypts the plain fixture with `encrypt`, the watermark run gets
// `password`, and `head` is the header the output must start with.
struct EncryptionCase
{
    const char* name;
    QStringList encrypt;  // qpdf --encrypt arguments up to "--"
    const char* password; // for the run, "" for none
    const char* head;     // the output's version
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const EncryptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptEncryption : public ::testing::TestWithParam<EncryptionCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ctx = blueCornerJob(m_dir.path());
    }

    // Returns qpdf's description of a file's encryption, passing the password only when one is
    // set; the test compares these texts for source and output, so they must match exactly.
    QString showEncryption(const QString& pdf, const QString& password)
    {
        int rc = -1;
        QStringList args{QStringLiteral("--show-encryption")};
        if (!password.isEmpty()) {
            args << QStringLiteral("--password=") + password;
        }
        // A failing qpdf run is recorded but its text is still returned, so the caller's
        // comparison also runs.
        const QString shown = runQpdf(args << pdf, &rc);
        EXPECT_EQ(rc, 0) << shown.toStdString();
        return shown;
    }

    QTemporaryDir m_dir;
    config::JobContext m_ctx;
};

TEST_P(KeptEncryption, OutputHasTheSourcesEncryption)
{
    const EncryptionCase& c = GetParam();
    const QString plain = m_dir.filePath(QStringLiteral("plain.pdf"));
    writeFixturePdf(plain,
                    std::vector<FixturePage>(2, FixturePage{{0, 0, 400, 300}, {}, 0, 0, {}}));
    const QString source = m_dir.filePath(QStringLiteral("locked.pdf"));
    int rc = -1;
    // An empty first argument is an empty user password, so those sources open without one;
    // --allow-weak-crypto lets qpdf write the RC4 cases.
    const QString made =
        runQpdf(QStringList{QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt")}
                    << c.encrypt << QStringLiteral("--") << plain << source,
                &rc);
    ASSERT_EQ(rc, 0) << made.toStdString();
    // Kept to prove that the run leaves the source untouched.
    const QByteArray sourceBytes = readBytes(source);

    m_ctx.password = QLatin1String(c.password);
    // The run must succeed; on failure the job's reason text is printed.
    ASSERT_EQ(DoPDFWatermark(source, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_EQ(readBytes(source), sourceBytes);

    const QString output = m_ctx.outputPath;
    EXPECT_EQ(showEncryption(output, m_ctx.password), showEncryption(source, m_ctx.password));
    // The expected header rises with the cipher in the cases below: 1.4 for RC4, 1.6 for AES-128,
    // 1.7 for AES-256.
    EXPECT_EQ(fileHead(output), QByteArray(c.head));
    // A password that opens the source is still needed to open the output.
    runQpdf({QStringLiteral("--requires-password"), output}, &rc);
    int sourceRc = -1;
    runQpdf({QStringLiteral("--requires-password"), source}, &sourceRc);
    EXPECT_EQ(rc, sourceRc) << "0: needs a password, 3: opens without one";

    // And it carries the watermark on every page.
    const QString opened = m_dir.filePath(QStringLiteral("opened.pdf"));
    // Decrypting to a plain file lets page counting and rendering run without the password.
    QStringList decrypt{QStringLiteral("--decrypt")};
    if (!m_ctx.password.isEmpty()) {
        decrypt << QStringLiteral("--password=") + m_ctx.password;
    }
    runQpdf(decrypt << output << opened, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pdfPageCount(opened), 2);
    // Page 2 is the last of the two fixture pages.
    const QImage page = rasterizePage(opened, 2);
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(blueCornerPixels(page), 100);
}

// The last case opens an RC4 source with its owner password rather than its user password; the
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Sources, KeptEncryption,
    ::testing::Values(
        // Printing forbidden by the owner; opens without a password.
        EncryptionCase{"ownerRestrictedRc4",
                       {QString(), QStringLiteral("owner"), QStringLiteral("128"),
                        QStringLiteral("--use-aes=n"), QStringLiteral("--print=none")},
                       "",
                       "%PDF-1.4"},
        EncryptionCase{"ownerRestrictedAes128",
                       {QString(), QStringLiteral("owner"), QStringLiteral("128"),
                        QStringLiteral("--use-aes=y"), QStringLiteral("--modify=none")},
                       "",
                       "%PDF-1.6"},
        EncryptionCase{"ownerRestrictedAes256",
                       {QString(), QStringLiteral("owner"), QStringLiteral("256"),
                        QStringLiteral("--print=none"), QStringLiteral("--extract=n")},
                       "",
                       "%PDF-1.7"},
        EncryptionCase{"userPasswordAes256",
                       {QStringLiteral("user pw"), QStringLiteral("owner"), QStringLiteral("256")},
                       "user pw",
                       "%PDF-1.7"},
        EncryptionCase{"userPasswordRc4GivenTheOwnerPassword",
                       {QStringLiteral("user"), QStringLiteral("owner"), QStringLiteral("40")},
                       "owner",
                       "%PDF-1.4"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
