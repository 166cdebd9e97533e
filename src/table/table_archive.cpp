#include "table_archive.h"

#include "proxy_table.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QStringDecoder>
#include <QtEndian>

#include <optional>
#include <vector>

namespace korvel::TableArchive {

namespace {

constexpr qint64 kBufferSize = 1 << 16;
constexpr size_t kBatchRows = 1 << 16;
// Strings are read in pieces of at most this size, so that a damaged length in a stream whose
// size is unknown cannot make us allocate more than the data that actually arrives.
constexpr qint64 kReadPiece = 1 << 20;

QString tr(const char *text)
{
    return QCoreApplication::translate("TableArchive", text);
}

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
        if (!m_buffer.isEmpty() && m_device.write(m_buffer) != m_buffer.size())
            m_failed = true;
        m_buffer.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }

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
};

class Reader {
public:
    explicit Reader(QIODevice &device) : m_device(device) { }

    bool getU8(quint8 &v) { return getLe(v); }
    bool getU16(quint16 &v) { return getLe(v); }
    bool getU32(quint32 &v) { return getLe(v); }
    bool getU64(quint64 &v) { return getLe(v); }

    // The error text of the last failed read.
    const QString &error() const { return m_error; }

    std::optional<QString> getString()
    {
        bool unicode = false;
        quint64 length = 0;
        if (!getLength(unicode, length))
            return std::nullopt;
        if (unicode && length >= (quint64(1) << 31))
            return fail(tr("字符串长度溢出（%1 个字符）").arg(length));
        const quint64 bytes = unicode ? length * 2 : length;
        if (!fitsInDevice(bytes))
            return fail(tr("字符串长度（%1 字节）超出文件剩余的大小").arg(bytes));
        QByteArray raw;
        if (!getBytes(raw, bytes))
            return std::nullopt;
        if (!unicode)
            return QString(QStringDecoder(QStringConverter::System).decode(raw));
        QString text(qsizetype(length), Qt::Uninitialized);
        const uchar *src = reinterpret_cast<const uchar *>(raw.constData());
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(qFromLittleEndian<quint16>(src + 2 * i));
        return text;
    }

private:
    std::nullopt_t fail(const QString &error)
    {
        m_error = error;
        return std::nullopt;
    }

    std::nullopt_t endOfFile() { return fail(tr("文件意外结束")); }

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

    bool fitsInDevice(quint64 bytes) const
    {
        if (m_device.isSequential())
            return true;
        return bytes <= quint64(std::max<qint64>(0, m_device.size() - m_device.pos()));
    }

    bool getBytes(QByteArray &out, quint64 count)
    {
        out.clear();
        while (quint64(out.size()) < count) {
            const qint64 piece = qint64(std::min<quint64>(count - quint64(out.size()), kReadPiece));
            const qsizetype at = out.size();
            out.resize(at + piece);
            const qint64 got = m_device.read(out.data() + at, piece);
            if (got < 0) {
                fail(tr("读取文件时出错：%1").arg(m_device.errorString()));
                return false;
            }
            if (got < piece) {
                endOfFile();
                return false;
            }
        }
        return true;
    }

    template<typename T> bool getLe(T &v)
    {
        char bytes[sizeof(T)];
        const qint64 got = m_device.read(bytes, sizeof(T));
        if (got != qint64(sizeof(T))) {
            if (got < 0)
                fail(tr("读取文件时出错：%1").arg(m_device.errorString()));
            else
                endOfFile();
            return false;
        }
        v = qFromLittleEndian<T>(bytes);
        return true;
    }

    QIODevice &m_device;
    QString m_error;
};

// Collects whole rows and inserts them as one block, keeping file order below the rows of the
// file that are already in.
class RowSink {
public:
    explicit RowSink(ProxyTable &table) : m_table(table) { }
    ~RowSink() { flush(); }

    void add(ProxyTable::Cells &&cells)
    {
        m_batch.push_back(std::move(cells));
        if (m_batch.size() == kBatchRows)
            flush();
    }
    void flush()
    {
        m_table.insertRows(int(m_inserted), m_batch);
        m_inserted += qint64(m_batch.size());
        m_batch.clear();
    }
    qint64 rows() const { return m_inserted + qint64(m_batch.size()); }

private:
    ProxyTable &m_table;
    std::vector<ProxyTable::Cells> m_batch;
    qint64 m_inserted = 0;
};

} // namespace

IoResult store(QIODevice &device, const ProxyTable &table)
{
    Writer writer(device);
    writer.putU32(quint32(table.count()));
    for (int row = 0; row < table.count(); ++row) {
        for (const QString &cell : *table.rowCells(row))
            writer.putString(cell);
        if (writer.failed())
            return IoResult::failure(tr("写入文件时出错：%1").arg(device.errorString()), row);
    }
    if (!writer.flush())
        return IoResult::failure(tr("写入文件时出错：%1").arg(device.errorString()), table.count());
    return { true, {}, table.count() };
}

IoResult load(QIODevice &device, ProxyTable &table)
{
    Reader reader(device);
    quint32 rawCount = 0;
    if (!reader.getU32(rawCount))
        return IoResult::failure(reader.error());
    const qint32 count = qint32(rawCount);
    if (count <= 0)
        return {};
    table.beginBulkChange();
    IoResult result;
    {
        RowSink sink(table);
        for (qint32 i = 0; i < count && result.ok; ++i) {
            ProxyTable::Cells cells;
            for (QString &cell : cells) {
                std::optional<QString> text = reader.getString();
                if (!text) {
                    result = IoResult::failure(reader.error());
                    break;
                }
                cell = std::move(*text);
            }
            if (result.ok)
                sink.add(std::move(cells));
        }
        result.rows = sink.rows();
    }
    table.endBulkChange();
    return result;
}

} // namespace korvel::TableArchive
