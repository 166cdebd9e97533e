#include "lists/table_archive.h"

#include "lists/archive_cells.h"
#include "lists/list_io.h"
#include "lists/proxy_list.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

namespace korvel::TableArchive {

namespace {

constexpr qint64 kBufferSize = 1 << 16;
constexpr size_t kBatchRows = 1 << 16;
// Strings are read in pieces of at most this size, so that a damaged length in a stream whose
// size is unknown cannot make us allocate more than the data that actually arrives.
constexpr qint64 kReadPiece = 1 << 20;
// Six empty strings without the Unicode tag: a byte each.
constexpr quint64 kSmallestRow = 6;

class Writer {
public:
    explicit Writer(QIODevice &device) : m_device(device) { m_buffer.reserve(kBufferSize * 2); }

    void putU8(quint8 v) { m_buffer.append(char(v)); }
    void putU16(quint16 v) { putLe(v); }
    void putU32(quint32 v) { putLe(v); }
    void putU64(quint64 v) { putLe(v); }

    void putString(const QString &text)
    {
        putU8(0xFF);
        putU16(0xFFFE);
        const quint64 length = quint64(text.size());
        if (length < 0xFF) {
            putU8(quint8(length));
        } else if (length < 0xFFFE) {
            putU8(0xFF);
            putU16(quint16(length));
        } else if (length < 0xFFFFFFFFull) {
            putU8(0xFF);
            putU16(0xFFFF);
            putU32(quint32(length));
        } else {
            putU8(0xFF);
            putU16(0xFFFF);
            putU32(0xFFFFFFFFu);
            putU64(length);
        }
        for (QChar c : text)
            putU16(c.unicode());
        if (m_buffer.size() >= kBufferSize)
            flush();
    }

    bool flush()
    {
        if (m_failed)
            return false;
        errno = 0;
        if (!m_buffer.isEmpty() && m_device.write(m_buffer) != m_buffer.size()) {
            m_failed = true;
            m_error = errno;
        }
        m_buffer.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    // Why the write failed, once failed() is true.
    IoResult failure(qint64 rows) const
    {
        return writeFailure(IoError::WriteFailed, m_device, m_error, rows);
    }

private:
    template<typename T> void putLe(T v)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(v, bytes);
        m_buffer.append(bytes, sizeof(T));
    }

    QIODevice &m_device;
    QByteArray m_buffer;
    bool m_failed = false;
    int m_error = 0;
};

// Reads through its own buffer: the archive is millions of tiny fields, and a device read per
// field costs more than the decoding.
class Reader {
public:
    // The size is taken once: asking a file for it costs a system call.
    explicit Reader(QIODevice &device)
        : m_device(device), m_size(device.isSequential() ? -1 : device.size())
    {
    }

    bool getU8(quint8 &v) { return getLe(v); }
    bool getU16(quint16 &v) { return getLe(v); }
    bool getU32(quint32 &v) { return getLe(v); }
    bool getU64(quint64 &v) { return getLe(v); }

    // Why the last read failed.
    const IoResult &error() const { return m_error; }

    // False when the rest of a file is shorter than this; a stream of unknown size may hold any.
    bool fitsInDevice(quint64 bytes) const
    {
        if (m_size < 0)
            return true;
        const qint64 consumed = m_device.pos() - buffered();
        return bytes <= quint64(std::max<qint64>(0, m_size - consumed));
    }

    std::optional<QString> getString()
    {
        bool unicode = false;
        quint64 length = 0;
        if (!getLength(unicode, length))
            return std::nullopt;
        if (unicode && length >= (quint64(1) << 31))
            return fail(IoResult::failure(IoError::LengthOverflow).withNumber(qint64(length)));
        const quint64 bytes = unicode ? length * 2 : length;
        if (!fitsInDevice(bytes))
            return fail(IoResult::failure(IoError::LengthBeyondEnd).withNumber(qint64(bytes)));
        if (unicode && bytes <= quint64(buffered())) {
            QString text(qsizetype(length), Qt::Uninitialized);
            qFromLittleEndian<quint16>(m_buffer.constData() + m_at, text.size(), text.data());
            m_at += qsizetype(bytes);
            return text;
        }
        QByteArray raw;
        if (!getBytes(raw, bytes))
            return std::nullopt;
        if (!unicode)
            return QString(QStringDecoder(QStringConverter::System).decode(raw));
        QString text(qsizetype(length), Qt::Uninitialized);
        qFromLittleEndian<quint16>(raw.constData(), text.size(), text.data());
        return text;
    }

private:
    std::nullopt_t fail(const IoResult &error)
    {
        m_error = error;
        return std::nullopt;
    }

    std::nullopt_t endOfFile() { return fail(IoResult::failure(IoError::UnexpectedEnd)); }

    // MFC's AfxReadStringLength: an optional Unicode tag, then the shortest length form.
    bool getLength(bool &unicode, quint64 &length)
    {
        quint8 b = 0;
        quint16 w = 0;
        if (!getU8(b))
            return false;
        if (b < 0xFF)
            return length = b, true;
        if (!getU16(w))
            return false;
        if (w == 0xFFFE) {
            unicode = true;
            if (!getU8(b))
                return false;
            if (b < 0xFF)
                return length = b, true;
            if (!getU16(w))
                return false;
        }
        if (w < 0xFFFF)
            return length = w, true;
        quint32 d = 0;
        if (!getU32(d))
            return false;
        if (d < 0xFFFFFFFFu)
            return length = d, true;
        return getU64(length);
    }

    qsizetype buffered() const { return m_buffer.size() - m_at; }

    // Refills the empty buffer; false at the end of the data or on a read error.
    bool refill()
    {
        m_buffer.resize(kBufferSize);
        m_at = 0;
        const qint64 got = m_device.read(m_buffer.data(), kBufferSize);
        m_buffer.resize(std::max<qint64>(got, 0));
        if (got < 0) {
            fail(IoResult::failure(IoError::ReadFailed, m_device.errorString()));
            return false;
        }
        if (got == 0) {
            endOfFile();
            return false;
        }
        return true;
    }

    // Copies exactly count bytes to out.
    bool take(char *out, qint64 count)
    {
        while (count > 0) {
            if (buffered() == 0 && !refill())
                return false;
            const qint64 piece = std::min<qint64>(count, buffered());
            memcpy(out, m_buffer.constData() + m_at, size_t(piece));
            m_at += piece;
            out += piece;
            count -= piece;
        }
        return true;
    }

    bool getBytes(QByteArray &out, quint64 count)
    {
        out.clear();
        while (quint64(out.size()) < count) {
            const qint64 piece = qint64(std::min<quint64>(count - quint64(out.size()), kReadPiece));
            const qsizetype at = out.size();
            out.resize(at + piece);
            if (!take(out.data() + at, piece))
                return false;
        }
        return true;
    }

    template<typename T> bool getLe(T &v)
    {
        char bytes[sizeof(T)];
        if (!take(bytes, sizeof(T)))
            return false;
        v = qFromLittleEndian<T>(bytes);
        return true;
    }

    QIODevice &m_device;
    const qint64 m_size;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    IoResult m_error;
};

// Collects whole rows and inserts them as one block, keeping file order below the rows of the
// file that are already in.
class RowSink {
public:
    explicit RowSink(ProxyList &list) : m_list(list) { }
    ~RowSink() { flush(); }

    void add(CellTexts &&cells)
    {
        // Reserved when rows come, not after the last flush.
        if (m_batch.capacity() == 0)
            m_batch.reserve(kBatchRows);
        m_batch.push_back(recordFromCells(std::move(cells)));
        if (m_batch.size() == kBatchRows)
            flush();
    }
    void flush()
    {
        const int at = int(m_inserted);
        m_inserted += qint64(m_batch.size());
        m_list.insertRecords(at, std::move(m_batch));
        m_batch = {};
    }
    qint64 rows() const { return m_inserted + qint64(m_batch.size()); }

private:
    ProxyList &m_list;
    std::vector<ProxyRecord> m_batch;
    qint64 m_inserted = 0;
};

} // namespace

IoResult store(QIODevice &device, const ProxyList &list)
{
    Writer writer(device);
    writer.putU32(quint32(list.count()));
    for (int row = 0; row < list.count(); ++row) {
        const ProxyRecord &record = *list.record(row);
        for (int column = 0; column < kArchiveColumnCount; ++column)
            writer.putString(archiveCell(record, column));
        if (writer.failed())
            return writer.failure(row);
    }
    if (!writer.flush())
        return writer.failure(list.count());
    IoResult stored;
    stored.rows = list.count();
    return stored;
}

IoResult load(QIODevice &device, ProxyList &list)
{
    Reader reader(device);
    quint32 rawCount = 0;
    if (!reader.getU32(rawCount))
        return reader.error();
    // Most files that are no archive start with bytes that make a count of 2^31 or more.
    if (rawCount > quint32(std::numeric_limits<qint32>::max())
        || !reader.fitsInDevice(quint64(rawCount) * kSmallestRow))
        return IoResult::failure(IoError::TooManyRows).withNumber(rawCount);
    const qint32 count = qint32(rawCount);
    if (count == 0)
        return {};
    list.beginBulkChange();
    IoResult result;
    {
        RowSink sink(list);
        for (qint32 i = 0; i < count && result.ok; ++i) {
            CellTexts cells;
            for (QString &cell : cells) {
                std::optional<QString> text = reader.getString();
                if (!text) {
                    result = reader.error();
                    break;
                }
                cell = std::move(*text);
            }
            if (result.ok)
                sink.add(std::move(cells));
        }
        result.rows = sink.rows();
    }
    list.endBulkChange();
    return result;
}

} // namespace korvel::TableArchive
