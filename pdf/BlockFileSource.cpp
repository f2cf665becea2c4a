/*
 * Serves qpdf's InputSource interface from a file kept open unbuffered, holding one 64 KiB block
 * aligned to a multiple of its size in memory. seek, tell, rewind and unreadCh only move m_pos.
 * read copies out of the cached block and loads the aligned block holding m_pos whenever the
 * position leaves it. The file size is taken once when the file is opened, and reads stop there.
 * openRegularFile checks the file through a POSIX descriptor, then hands the descriptor to the
 * private constructor, whose QFile owns it from then on.
 */
#include "pdf/BlockFileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ikm::pdf {

namespace {

std::string nameOf(const QString& path)
{
    // The file system's byte encoding of the path serves both for ::open and as the source's name
    // in error messages.
    const QByteArray name = QFile::encodeName(path);
    return std::string(name.constData(), size_t(name.size()));
}

} // namespace

BlockFileSource::BlockFileSource(const QString& path, std::string name)
    : m_file(path), m_name(std::move(name))
{
    // Unbuffered, since loadBlock already keeps its own block.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw std::runtime_error("cannot open the file: " + m_file.errorString().toStdString());
    }
    // The size is read only here, so a file that grows later is seen at its opening size.
    m_size = m_file.size();
}

BlockFileSource::BlockFileSource(int fd, std::string name) : m_name(std::move(name))
{
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds; on failure it never
    // took it, so it is closed by hand.
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw std::runtime_error("cannot open the file: " + m_file.errorString().toStdString());
    }
    m_size = m_file.size();
}

std::shared_ptr<BlockFileSource> BlockFileSource::openRegularFile(const QString& path)
{
    std::string name = nameOf(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the file: " + std::string(std::strerror(errno)));
    }
    struct stat info = {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode is cleared once the file is known to be regular, so later reads behave
    // normally.
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        throw std::runtime_error("cannot open the file: " + std::string(std::strerror(errno)));
    }
    // make_shared cannot reach the private constructor, hence the explicit new.
    return std::shared_ptr<BlockFileSource>(new BlockFileSource(fd, std::move(name)));
}

void BlockFileSource::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t base = 0;
    if (whence == SEEK_CUR) {
        base = m_pos;
    } else if (whence == SEEK_END) {
        base = m_size;
    }
    // Rejects a position below 0 or above kMaxOffset. For example, SEEK_CUR at position 10 with
    // offset -20 throws. A seek past the end is allowed, and read then returns 0.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > kMaxOffset - offset)) {
        throw std::runtime_error(m_name + ": seek outside the file");
    }
    m_pos = base + offset;
}

size_t BlockFileSource::read(char* buffer, size_t length)
{
    // last_offset is the InputSource member that records where the latest read began.
    last_offset = m_pos;
    size_t done = 0;
    while (done < length && m_pos < m_size) {
        if (m_pos < m_blockStart || m_pos >= m_blockStart + m_blockLength) {
            loadBlock(m_pos);
        }
        const qpdf_offset_t inBlock = m_pos - m_blockStart;
        // For example, with a block starting at 65536 holding 65536 bytes, position 130000 and
        // 4096 bytes wanted: inBlock is 64464 and n is 1072. The next pass then loads the block at
        // 131072.
        const size_t n = std::min(length - done, size_t(m_blockLength - inBlock));
        std::memcpy(buffer + done, m_block.data() + inBlock, n);
        done += n;
        m_pos += qpdf_offset_t(n);
    }
    return done;
}

qpdf_offset_t BlockFileSource::findAndSkipNextEOL()
{
    // Leaves the position after the line end, returns where it starts.
    char chunk[4096];
    for (;;) {
        const qpdf_offset_t at = m_pos;
        const size_t n = read(chunk, sizeof(chunk));
        // At end of file no line end was found, and the end position is returned.
        if (n == 0) {
            return m_pos;
        }
        const char* const begin = chunk;
        const char* const end = chunk + n;
        const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
        if (eol != end) {
            const qpdf_offset_t result = at + (eol - begin);
            // The chunk read moved m_pos past the line end, so the position is set just after its
            // first byte.
            m_pos = result + 1;
            char c = 0;
            // Further CR and LF bytes are consumed too, so "\r\n" and blank lines are skipped
            // whole, and the first other byte is put back.
            while (read(&c, 1) == 1) {
                if (c != '\r' && c != '\n') {
                    unreadCh(c);
                    break;
                }
            }
            return result;
        }
    }
}

void BlockFileSource::loadBlock(qpdf_offset_t at)
{
    // Aligned blocks, so reading backwards a little hits the same one.
    const qpdf_offset_t start = at - at % kBlock;
    m_block.resize(size_t(kBlock));
    if (!m_file.seek(start)) {
        throw std::runtime_error(m_name + ": cannot read: " + m_file.errorString().toStdString());
    }
    const qint64 got = m_file.read(m_block.data(), kBlock);
    // Zero bytes at a position inside m_size would leave an empty block, and read's loop would
    // reload it forever, so it throws instead.
    if (got <= 0) {
        throw std::runtime_error(m_name + ": cannot read: " + m_file.errorString().toStdString());
    }
    m_blockStart = start;
    // Near the end of the file the block can hold fewer than kBlock bytes.
    m_blockLength = got;
}

} // namespace ikm::pdf
