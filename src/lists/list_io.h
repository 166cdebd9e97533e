#pragma once

#include "lists/io_result.h"
#include "lists/proxy_list.h"
#include "lists/proxy_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

class QIODevice;

namespace korvel {

// Splits a device into lines in large reads. Each byte is searched once, so a line across many
// reads costs no more than others, and a line may hold no more than its limit: a longer one means
// the file is no list, and an endless stream stops after one line's worth of reading.
class LineReader {
public:
    LineReader(QIODevice &device, qsizetype maxLineBytes);

    // The next line without its line feed, valid until the next call. Nothing at the end of the
    // data or on a failure, which failure() then names.
    std::optional<QByteArrayView> next();
    // The number of the line next() gave last, from 1.
    qint64 lineNumber() const { return m_line; }
    // Set once a read failed or a line was too long.
    const std::optional<IoResult> &failure() const { return m_failure; }

private:
    std::nullopt_t fail(const IoResult &failure);
    bool refill();

    QIODevice &m_device;
    const qsizetype m_maxLineBytes;
    QByteArray m_chunk;
    // What of the chunk is not yet handed out.
    QByteArrayView m_unread;
    // The start of a line that the next read goes on with, or the last line handed out.
    QByteArray m_pending;
    bool m_pendingHandedOut = false;
    bool m_atEnd = false;
    qint64 m_line = 0;
    std::optional<IoResult> m_failure;
};

// The line is longer than its limit.
IoResult lineTooLong(qint64 line, qsizetype maxLineBytes);
// A write to the device refused, with errno as it stood right after it (cleared just before).
IoResult writeFailure(IoError error, const QIODevice &device, int systemError, qint64 rows);

// UTF-8 as text, a byte order mark at the start kept as the character it is: QString::fromUtf8
// drops it, and a field that starts with one would not read back as it was written.
QString utf8Text(QByteArrayView bytes);
// The bytes without the byte order mark that may start a file.
QByteArrayView withoutByteOrderMark(QByteArrayView bytes);

// Collects rows and appends them to the list in large blocks, each with one notification.
class RowAppender {
public:
    explicit RowAppender(ProxyList &list) : m_list(list) { }
    ~RowAppender() { flush(); }
    RowAppender(const RowAppender &) = delete;
    RowAppender &operator=(const RowAppender &) = delete;

    void add(ProxyRecord &&record);
    void flush();
    qint64 added() const { return m_added + qint64(m_batch.size()); }

private:
    ProxyList &m_list;
    std::vector<ProxyRecord> m_batch;
    qint64 m_added = 0;
};

// Buffers what a list writes and sends it to the device in large writes; the first refused write
// ends the writing with its cause.
class ListWriter {
public:
    explicit ListWriter(QIODevice &device);

    QByteArray &buffer() { return m_buffer; }
    // Sends the buffer once it is large; false once a write failed.
    bool rowDone();
    // Sends what is left; the result names the rows written and, on failure, the cause.
    IoResult finish(qint64 rows);
    IoResult failure(qint64 rows) const;

private:
    bool send();

    QIODevice &m_device;
    QByteArray m_buffer;
    int m_error = 0;
};

// Writes every record of the list through the format's appendRow, after its header (empty for
// none), in the writer's large writes.
IoResult writeRecords(QIODevice &device, const ProxyList &list, void (*appendHeader)(QByteArray &),
    void (*appendRow)(QByteArray &, const ProxyRecord &));

// Runs a format's reader (constructed from the device and the list, with run() giving the
// result) over the device as one bulk change of the list.
template<typename Reader> IoResult readRecords(QIODevice &device, ProxyList &list)
{
    list.beginBulkChange();
    IoResult result;
    {
        Reader reader(device, list);
        result = reader.run();
    }
    list.endBulkChange();
    return result;
}

} // namespace korvel
