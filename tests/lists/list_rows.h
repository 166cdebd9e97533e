#pragma once

// Helpers for the tests of the list formats: rows compared and printed field by field, and
// lists read from and written to bytes.
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"

#include <QBuffer>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace korvel::test {

// Everything of a row that a list may carry.
struct RowImage {
    QString address;
    QString port;
    CheckResult result;
    QString note;
    ProxyDeclaration declaration;

    friend bool operator==(const RowImage &, const RowImage &) = default;
};

// A result given by its first fields, the rest left as they start.
inline CheckResult resultOf(CheckStatus status, std::optional<int> delayMs = {},
    std::optional<int> responseMs = {}, Location location = {})
{
    CheckResult result;
    result.status = status;
    result.delayMs = delayMs;
    result.responseMs = responseMs;
    result.location = std::move(location);
    return result;
}

inline RowImage imageOf(const ProxyRecord &record)
{
    return { record.address, record.port, record.result(), record.delayNote(),
        record.declaration() };
}

inline std::vector<RowImage> imagesOf(const ProxyList &table)
{
    std::vector<RowImage> images;
    for (int row = 0; row < table.count(); ++row)
        images.push_back(imageOf(*table.record(row)));
    return images;
}

inline void PrintTo(const RowImage &row, std::ostream *out)
{
    const CheckResult &r = row.result;
    const ProxyDeclaration &d = row.declaration;
    const auto number = [](std::optional<int> n) { return n ? std::to_string(*n) : "-"; };
    *out << "{" << row.address.toStdString() << " | " << row.port.toStdString() << " | status "
         << int(r.status) << " delay " << number(r.delayMs) << " response " << number(r.responseMs)
         << " [" << r.location.country.toStdString() << "," << r.location.province.toStdString()
         << "," << r.location.city.toStdString() << "," << r.location.isp.toStdString()
         << "] protocols " << int(r.protocols.bits()) << " times";
    for (const std::optional<int> ms : r.protocolMs)
        *out << " " << number(ms);
    *out << " http " << r.httpStatus << " note " << row.note.toStdString() << " | form "
         << int(d.form) << (d.bracketed ? " bracketed" : "") << " scheme "
         << d.scheme.toStdString();
    if (d.login)
        *out << " login " << d.login->user.toStdString() << ":" << d.login->password.toStdString();
    *out << "}";
}

inline IoResult readBytes(ListFormat format, const QByteArray &bytes, ProxyList &table)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readList(buffer, format, table);
}

inline QByteArray writtenBytes(ListFormat format, const ProxyList &table)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    const IoResult result = writeList(buffer, format, table);
    EXPECT_TRUE(result.ok) << int(result.error);
    return data;
}

inline void appendRecords(ProxyList &table, std::vector<ProxyRecord> records)
{
    table.appendRecords(std::move(records));
}

} // namespace korvel::test
