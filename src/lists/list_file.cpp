#include "lists/list_file.h"

#include "lists/archive_cells.h"
#include "lists/csv_list.h"
#include "lists/json_list.h"
#include "lists/list_io.h"
#include "lists/proxy_list.h"
#include "lists/table_archive.h"
#include "lists/text_list.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace korvel {

namespace {

IoResult openFailure(const QFileDevice &file, const QString &path, bool writing)
{
    const QFileInfo info(path);
    if (info.isDir())
        return IoResult::failure(IoError::IsFolder);
    if (!writing && !info.exists())
        return IoResult::failure(IoError::FileMissing);
    if (writing && !info.absoluteDir().exists())
        return IoResult::failure(IoError::FolderMissing);
    if (file.error() == QFileDevice::PermissionsError
        || (writing ? !QFileInfo(info.absolutePath()).isWritable() : !info.isReadable()))
        return IoResult::failure(IoError::NoPermission);
    return IoResult::failure(IoError::CannotOpen, file.errorString());
}

// Lists live in regular files. A device or pipe could feed a load forever, and saving over one
// would replace the device node with a plain file.
IoError notARegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return IoError::IsFolder;
    if (info.exists() && !info.isFile())
        return IoError::NotRegularFile;
    return IoError::None;
}

// Reloading the row's six texts gives back its declaration, status and protocols.
bool archiveKeeps(const ProxyRecord &record)
{
    if (!record.declaration().isPlain())
        return false;
    const CheckResult &result = record.result();
    const ProxyRecord reloaded = recordFromCells(cellTexts(record));
    return reloaded.result().status == result.status
        && reloaded.result().protocols == result.protocols;
}

} // namespace

ListFormat formatForPath(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.sliced(dot + 1);
    if (extension.contains(u"txt", Qt::CaseInsensitive))
        return ListFormat::Text;
    if (extension.contains(u"kv", Qt::CaseInsensitive))
        return ListFormat::Archive;
    if (extension.compare(u"csv", Qt::CaseInsensitive) == 0)
        return ListFormat::Csv;
    if (extension.compare(u"json", Qt::CaseInsensitive) == 0
        || extension.compare(u"jsonl", Qt::CaseInsensitive) == 0)
        return ListFormat::Json;
    return ListFormat::Unknown;
}

QString extensionFor(ListFormat format)
{
    switch (format) {
    case ListFormat::Text:
        return QStringLiteral("txt");
    case ListFormat::Archive:
        return QStringLiteral("kv");
    case ListFormat::Csv:
        return QStringLiteral("csv");
    case ListFormat::Json:
        return QStringLiteral("jsonl");
    case ListFormat::Unknown:
        break;
    }
    return {};
}

IoResult loadListFile(const QString &path, ListFormat format, ProxyList &list)
{
    if (format == ListFormat::Unknown)
        return IoResult::failure(IoError::UnsupportedType);
    if (const IoError refusal = notARegularFile(path); refusal != IoError::None)
        return IoResult::failure(refusal);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return openFailure(file, path, false);
    return readList(file, format, list);
}

IoResult saveListFile(const QString &path, ListFormat format, const ProxyList &list)
{
    if (format == ListFormat::Unknown)
        return IoResult::failure(IoError::UnsupportedType);
    PendingSave save(path);
    if (IoResult opened = save.open(); !opened.ok)
        return opened;
    return save.save(format, list);
}

IoResult readList(QIODevice &device, ListFormat format, ProxyList &list)
{
    switch (format) {
    case ListFormat::Text:
        return TextList::importFrom(device, list);
    case ListFormat::Archive:
        return TableArchive::load(device, list);
    case ListFormat::Csv:
        return CsvList::importFrom(device, list);
    case ListFormat::Json:
        return JsonList::importFrom(device, list);
    case ListFormat::Unknown:
        break;
    }
    return IoResult::failure(IoError::UnsupportedType);
}

IoResult readListBytes(const QByteArray &bytes, ListFormat format, ProxyList &list)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return IoResult::failure(IoError::ReadFailed, buffer.errorString());
    return readList(buffer, format, list);
}

IoResult writeList(QIODevice &device, ListFormat format, const ProxyList &list)
{
    switch (format) {
    case ListFormat::Text:
        return TextList::exportTo(device, list);
    case ListFormat::Archive:
        return TableArchive::store(device, list);
    case ListFormat::Csv:
        return CsvList::exportTo(device, list);
    case ListFormat::Json:
        return JsonList::exportTo(device, list);
    case ListFormat::Unknown:
        break;
    }
    return IoResult::failure(IoError::UnsupportedType);
}

bool archiveLoses(const ProxyList &list)
{
    for (int row = 0; row < list.count(); ++row) {
        if (!archiveKeeps(*list.record(row)))
            return true;
    }
    return false;
}

IoResult saveAtomically(const QString &path, const std::function<IoResult(QIODevice &)> &write)
{
    PendingSave save(path);
    if (IoResult opened = save.open(); !opened.ok)
        return opened;
    return save.save(write);
}

PendingSave::PendingSave(const QString &path) : m_path(path) { }

PendingSave::~PendingSave()
{
    if (m_file) {
        m_file->cancelWriting();
        m_file->commit();
    }
}

IoResult PendingSave::open()
{
    if (const IoError refusal = notARegularFile(m_path); refusal != IoError::None)
        return IoResult::failure(refusal);
    auto file = std::make_unique<QSaveFile>(m_path);
    if (!file->open(QIODevice::WriteOnly))
        return openFailure(*file, m_path, true);
    m_file = std::move(file);
    return {};
}

IoResult PendingSave::save(ListFormat format, const ProxyList &list)
{
    if (format == ListFormat::Unknown)
        return IoResult::failure(IoError::UnsupportedType);
    return save([format, &list](QIODevice &device) { return writeList(device, format, list); });
}

IoResult PendingSave::save(const std::function<IoResult(QIODevice &)> &write)
{
    if (!m_file)
        return IoResult::failure(IoError::CannotOpen, m_path);
    const std::unique_ptr<QSaveFile> file = std::move(m_file);
    IoResult result = write(*file);
    // QSaveFile::commit() can report success after a failed write on a full disk, so every
    // step is checked here and the temporary file is dropped before commit on any failure.
    if (result.ok) {
        errno = 0;
        if (!file->flush() || file->error() != QFileDevice::NoError)
            result = writeFailure(IoError::WriteFailed, *file, errno, result.rows);
    }
    if (!result.ok) {
        file->cancelWriting();
        file->commit();
        return result;
    }
    errno = 0;
    if (!file->commit())
        return writeFailure(IoError::SaveFailed, *file, errno, result.rows);
    return result;
}

} // namespace korvel
