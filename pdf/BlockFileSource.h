#pragma once

#include <QFile>
#include <QString>

#include <qpdf/InputSource.hh>

#include <limits>
#include <string>
#include <vector>

namespace ikm::pdf {

// A file read through a window of whole blocks. qpdf's own file source
// seeks the C stream before nearly every read, each seek costing a system
// call and a refill; objects mostly lie close together, so a block read
// once serves many of them. Constructors throw std::runtime_error when the
// file cannot be opened.
class BlockFileSource : public InputSource
{
public:
    static constexpr qint64 kBlock = 64 * 1024;

    BlockFileSource(const QString& path, std::string name);
    // Opens only a regular file, without ever waiting on the open: a FIFO or
    // a device under a PDF's name fails at once instead of blocking.
    static std::shared_ptr<BlockFileSource> openRegularFile(const QString& path);

    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_pos; }
    void rewind() override { m_pos = 0; }
    void unreadCh(char) override
    {
        if (m_pos > 0) {
            --m_pos;
        }
    }
    void seek(qpdf_offset_t offset, int whence) override;
    size_t read(char* buffer, size_t length) override;
    qpdf_offset_t findAndSkipNextEOL() override;

private:
    static constexpr qpdf_offset_t kMaxOffset = std::numeric_limits<qpdf_offset_t>::max() / 2;

    BlockFileSource(int fd, std::string name);
    void loadBlock(qpdf_offset_t at);

    QFile m_file;
    std::string m_name;
    qpdf_offset_t m_size = 0;
    qpdf_offset_t m_pos = 0;
    std::vector<char> m_block;
    qpdf_offset_t m_blockStart = 0;
    qpdf_offset_t m_blockLength = 0;
};

} // namespace ikm::pdf
