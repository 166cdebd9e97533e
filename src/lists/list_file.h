#pragma once

#include "lists/io_result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QSaveFile;

namespace korvel {

class ProxyList;

enum class ListFormat { Unknown, Text, Archive, Csv, Json };

// The format named by a file's extension (the text after the last "." of the file name, never
// of a folder): "txt" anywhere in it, regardless of case, is a text list, otherwise "kv"
// anywhere is an archive; "csv" is a CSV file and "json" or "jsonl" JSON lines.
ListFormat formatForPath(const QString &path);
// The extension a save adds when the typed name matches no format.
QString extensionFor(ListFormat format);

// Read or write a list of the format on an open device.
IoResult readList(QIODevice &device, ListFormat format, ProxyList &list);
IoResult writeList(QIODevice &device, ListFormat format, const ProxyList &list);
// Read a list of the format from bytes already in memory (a downloaded list, say).
IoResult readListBytes(const QByteArray &bytes, ListFormat format, ProxyList &list);

// Open the named file and read it into the list in the given format.
IoResult loadListFile(const QString &path, ListFormat format, ProxyList &list);
// Write the list to the named file, atomically: on any failure the old file stays as it was.
IoResult saveListFile(const QString &path, ListFormat format, const ProxyList &list);

// Saving the list as an archive would lose something of a row: its scheme or login, or a status
// or protocols beyond what the delay text gives back ("N ms" reads back as a reply whose reason
// is unknown, the timeout text as a time-out).
bool archiveLoses(const ProxyList &list);

// Writes through a temporary file in the target's folder and replaces the target only when
// every write succeeded; nothing is left behind on failure.
IoResult saveAtomically(const QString &path, const std::function<IoResult(QIODevice &)> &write);

// A save whose temporary file is opened before the work that fills it (a whole run, say), so that
// a place that cannot be written fails before the work rather than after it. The target is
// replaced by save() only; an unsaved one is dropped with its temporary file.
class PendingSave {
public:
    explicit PendingSave(const QString &path);
    ~PendingSave();
    PendingSave(const PendingSave &) = delete;
    PendingSave &operator=(const PendingSave &) = delete;

    IoResult open();
    IoResult save(ListFormat format, const ProxyList &list);
    IoResult save(const std::function<IoResult(QIODevice &)> &write);

private:
    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
};

} // namespace korvel
