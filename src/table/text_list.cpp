#include "table/text_list.h"

#include "table/proxy_table.h"

#include <QCoreApplication>
#include <QIODevice>

#include <cerrno>
#include <vector>

namespace korvel::TextList {

namespace {

constexpr qint64 kChunkSize = 1 << 16;
constexpr size_t kBatchRows = 1 << 16;
// Far longer than any address and port; a longer line means the file is no proxy list.
constexpr qsizetype kMaxLineBytes = 64 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("TextList", text);
}

ProxyRecord rowFromLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    ProxyRecord record;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) {
        record.port = QString::fromUtf8(line);
    } else {
        record.address = QString::fromUtf8(line.first(colon));
        record.port = QString::fromUtf8(line.sliced(colon + 1));
    }
    return record;
}

class RowSink {
public:
    explicit RowSink(ProxyTable &table) : m_table(table) { }
    ~RowSink() { flush(); }

    void add(QByteArrayView line)
    {
        // Reserved when rows come, not after the last flush.
        if (m_batch.capacity() == 0)
            m_batch.reserve(kBatchRows);
        m_batch.push_back(rowFromLine(line));
        if (m_batch.size() == kBatchRows)
            flush();
    }
    void flush()
    {
        m_added += qint64(m_batch.size());
        m_table.appendRecords(std::move(m_batch));
        m_batch = {};
    }
    qint64 added() const { return m_added + qint64(m_batch.size()); }

private:
    ProxyTable &m_table;
    std::vector<ProxyRecord> m_batch;
    qint64 m_added = 0;
};

IoResult tooLong(qint64 line)
{
    return IoResult::failure(
        tr("第 %1 行超过 %2 KiB，不是代理列表的一行").arg(line).arg(kMaxLineBytes / 1024));
}

} // namespace

IoResult importFrom(QIODevice &device, ProxyTable &table)
{
    table.beginBulkChange();
    IoResult result;
    {
        RowSink sink(table);
        // The start of a line that the next read goes on with; never longer than a line may be.
        QByteArray pending;
        QByteArray chunk(kChunkSize, Qt::Uninitialized);
        qint64 line = 1;
        while (result.ok) {
            const qint64 got = device.read(chunk.data(), kChunkSize);
            if (got < 0) {
                result = IoResult::failure(tr("读取文件时出错：%1").arg(device.errorString()));
                break;
            }
            if (got == 0)
                break;
            // Each byte is searched once, so a line across many reads costs no more than others.
            QByteArrayView data = QByteArrayView(chunk).first(got);
            for (qsizetype lf = data.indexOf('\n'); lf >= 0; lf = data.indexOf('\n')) {
                if (pending.size() + lf > kMaxLineBytes) {
                    result = tooLong(line);
                    break;
                }
                if (pending.isEmpty()) {
                    sink.add(data.first(lf));
                } else {
                    pending.append(data.first(lf));
                    sink.add(pending);
                    pending.clear();
                }
                data = data.sliced(lf + 1);
                ++line;
            }
            if (result.ok && pending.size() + data.size() > kMaxLineBytes)
                result = tooLong(line);
            else if (result.ok)
                pending.append(data);
        }
        if (result.ok && !pending.isEmpty())
            sink.add(pending);
        result.rows = sink.added();
    }
    table.endBulkChange();
    return result;
}

IoResult exportTo(QIODevice &device, const ProxyTable &table)
{
    QByteArray buffer;
    buffer.reserve(kChunkSize + 4096);
    int error = 0;
    const auto writeOut = [&device, &buffer, &error]() {
        errno = 0;
        const bool ok = device.write(buffer) == buffer.size();
        error = errno;
        buffer.clear();
        return ok;
    };
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &record = *table.record(row);
        buffer.append(record.address.toUtf8());
        buffer.append(':');
        buffer.append(record.port.toUtf8());
        buffer.append("\r\n");
        if (buffer.size() >= kChunkSize && !writeOut())
            return IoResult::failure(
                tr("写入文件时出错：%1").arg(writeFailureCause(device, error)), row);
    }
    if (!buffer.isEmpty() && !writeOut())
        return IoResult::failure(
            tr("写入文件时出错：%1").arg(writeFailureCause(device, error)), table.count());
    return { true, {}, table.count() };
}

} // namespace korvel::TextList
