#include "lists/list_io.h"

#include "lists/proxy_list.h"

#include <QIODevice>
#include <QStringDecoder>

#include <cerrno>

namespace korvel {

namespace {

constexpr qint64 kChunkSize = 1 << 16;
constexpr size_t kBatchRows = 1 << 16;
constexpr QByteArrayView kByteOrderMark = "\xef\xbb\xbf";

} // namespace

IoResult lineTooLong(qint64 line, qsizetype maxLineBytes)
{
    return IoResult::failure(IoError::LineTooLong).atLine(line).withNumber(maxLineBytes / 1024);
}

IoResult writeFailure(IoError error, const QIODevice &device, int systemError, qint64 rows)
{
    IoResult result = IoResult::failure(error, device.errorString(), rows);
    result.systemError = systemError;
    return result;
}

QString utf8Text(QByteArrayView bytes)
{
    if (!bytes.startsWith(kByteOrderMark))
        return QString::fromUtf8(bytes);
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)
        .decode(bytes);
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith(kByteOrderMark) ? bytes.sliced(kByteOrderMark.size()) : bytes;
}

LineReader::LineReader(QIODevice &device, qsizetype maxLineBytes)
    : m_device(device), m_maxLineBytes(maxLineBytes), m_chunk(kChunkSize, Qt::Uninitialized)
{
}

std::optional<QByteArrayView> LineReader::next()
{
    if (m_pendingHandedOut) {
        m_pending.clear();
        m_pendingHandedOut = false;
    }
    while (!m_failure) {
        const qsizetype lf = m_unread.indexOf('\n');
        if (lf >= 0) {
            ++m_line;
            if (m_pending.size() + lf > m_maxLineBytes)
                return fail(lineTooLong(m_line, m_maxLineBytes));
            const QByteArrayView line = m_unread.first(lf);
            m_unread = m_unread.sliced(lf + 1);
            if (m_pending.isEmpty())
                return line;
            m_pending.append(line);
            m_pendingHandedOut = true;
            return QByteArrayView(m_pending);
        }
        if (m_pending.size() + m_unread.size() > m_maxLineBytes)
            return fail(lineTooLong(m_line + 1, m_maxLineBytes));
        m_pending.append(m_unread);
        m_unread = {};
        if (m_atEnd || !refill())
            break;
    }
    // The last line, when no line feed ends it.
    if (!m_failure && !m_pending.isEmpty() && !m_pendingHandedOut) {
        ++m_line;
        m_pendingHandedOut = true;
        return QByteArrayView(m_pending);
    }
    return std::nullopt;
}

std::nullopt_t LineReader::fail(const IoResult &failure)
{
    m_failure = failure;
    return std::nullopt;
}

bool LineReader::refill()
{
    const qint64 got = m_device.read(m_chunk.data(), kChunkSize);
    if (got < 0) {
        fail(IoResult::failure(IoError::ReadFailed, m_device.errorString()));
        return false;
    }
    if (got == 0) {
        m_atEnd = true;
        return false;
    }
    m_unread = QByteArrayView(m_chunk).first(got);
    return true;
}

void RowAppender::add(ProxyRecord &&record)
{
    // Reserved when rows come, not after the last flush.
    if (m_batch.capacity() == 0)
        m_batch.reserve(kBatchRows);
    m_batch.push_back(std::move(record));
    if (m_batch.size() == kBatchRows)
        flush();
}

void RowAppender::flush()
{
    m_added += qint64(m_batch.size());
    m_list.appendRecords(std::move(m_batch));
    m_batch = {};
}

ListWriter::ListWriter(QIODevice &device) : m_device(device)
{
    m_buffer.reserve(kChunkSize + 4096);
}

bool ListWriter::rowDone()
{
    return m_buffer.size() < kChunkSize || send();
}

IoResult ListWriter::finish(qint64 rows)
{
    if (!m_buffer.isEmpty() && !send())
        return failure(rows);
    IoResult done;
    done.rows = rows;
    return done;
}

IoResult ListWriter::failure(qint64 rows) const
{
    return writeFailure(IoError::WriteFailed, m_device, m_error, rows);
}

bool ListWriter::send()
{
    errno = 0;
    const bool sent = m_device.write(m_buffer) == m_buffer.size();
    m_error = errno;
    m_buffer.clear();
    return sent;
}

IoResult writeRecords(QIODevice &device, const ProxyList &list, void (*appendHeader)(QByteArray &),
    void (*appendRow)(QByteArray &, const ProxyRecord &))
{
    ListWriter writer(device);
    if (appendHeader)
        appendHeader(writer.buffer());
    for (int row = 0; row < list.count(); ++row) {
        appendRow(writer.buffer(), *list.record(row));
        if (!writer.rowDone())
            return writer.failure(row);
    }
    return writer.finish(list.count());
}

} // namespace korvel
