#include "table/list_file.h"

#include "table/table_archive.h"
#include "table/text_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace korvel {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ListFile", text);
}

// Called after a failed open. It asks the file system again and tests from the most specific cause
// to the most general, ending with the device's own text.
QString openFailure(const QFileDevice &file, const QString &path, bool writing)
{
    const QFileInfo info(path);
    if (info.isDir())
        return tr("这是一个文件夹，不是文件");
    if (!writing && !info.exists())
        return tr("文件不存在");
    if (writing && !info.absoluteDir().exists())
        return tr("文件夹不存在");
    // For a save the folder's permission counts, not the target's, because the temporary file is
    // created beside the target.
    if (file.error() == QFileDevice::PermissionsError
        || (writing ? !QFileInfo(info.absolutePath()).isWritable() : !info.isReadable()))
        return tr("没有访问权限");
    return tr("无法打开文件（%1）").arg(file.errorString());
}

// Lists live in regular files. A device or pipe could feed a load forever, and saving over one
// would replace the device node with a plain file.
QString notARegularFile(const QString &path)
{
    // A path that does not exist passes, so that a save can create a new file; a load of it then
    // fails at open, where openFailure names the cause.
    const QFileInfo info(path);
    if (info.isDir())
        return tr("这是一个文件夹，不是文件");
    if (info.exists() && !info.isFile())
        return tr("这不是普通文件");
    return {};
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
    return ListFormat::Unknown;
}

QString extensionFor(ListFormat format)
{
    switch (format) {
    case ListFormat::Text:
        return QStringLiteral("txt");
    case ListFormat::Archive:
        return QStringLiteral("kv");
    case ListFormat::Unknown:
        break;
    }
    return {};
}

IoResult loadListFile(const QString &path, ListFormat format, ProxyTable &table)
{
    if (format == ListFormat::Unknown)
        return IoResult::failure(tr("不支持的文件类型"));
    if (const QString refusal = notARegularFile(path); !refusal.isEmpty())
        return IoResult::failure(refusal);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return IoResult::failure(openFailure(file, path, false));
    return format == ListFormat::Text ? TextList::importFrom(file, table)
                                      : TableArchive::load(file, table);
}

IoResult saveListFile(const QString &path, ListFormat format, const ProxyTable &table)
{
    // Refused before PendingSave creates a temporary file.
    if (format == ListFormat::Unknown)
        return IoResult::failure(tr("不支持的文件类型"));
    PendingSave save(path);
    if (IoResult opened = save.open(); !opened.ok)
        return opened;
    return save.save(format, table);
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
    // Still set only when open() succeeded and no save() followed. After cancelWriting(), commit()
    // discards the temporary file and leaves the target alone.
    if (m_file) {
        m_file->cancelWriting();
        m_file->commit();
    }
}

IoResult PendingSave::open()
{
    if (const QString refusal = notARegularFile(m_path); !refusal.isEmpty())
        return IoResult::failure(refusal);
    // Kept in a local until the open succeeds, so that a set m_file means a file ready for
    // writing.
    auto file = std::make_unique<QSaveFile>(m_path);
    if (!file->open(QIODevice::WriteOnly))
        return IoResult::failure(openFailure(*file, m_path, true));
    m_file = std::move(file);
    return {};
}

IoResult PendingSave::save(ListFormat format, const ProxyTable &table)
{
    if (format == ListFormat::Unknown)
        return IoResult::failure(tr("不支持的文件类型"));
    return save([format, &table](QIODevice &device) {
        return format == ListFormat::Text ? TextList::exportTo(device, table)
                                          : TableArchive::store(device, table);
    });
}

IoResult PendingSave::save(const std::function<IoResult(QIODevice &)> &write)
{
    // Covers a save() without a successful open() and also a second save(), because the first one
    // takes the file away.
    if (!m_file)
        return IoResult::failure(tr("无法打开文件（%1）").arg(m_path));
    // Taking the file out makes the save a single attempt, whatever its outcome, and leaves the
    // destructor nothing to cancel.
    const std::unique_ptr<QSaveFile> file = std::move(m_file);
    IoResult result = write(*file);
    // QSaveFile::commit() can report success after a failed write on a full disk, so every
    // step is checked here and the temporary file is dropped before commit on any failure.
    if (result.ok) {
        // Calls that succeed need not reset errno, so an old value would otherwise be reported as
        // the cause. The flush hands Qt's buffered bytes to the system, so that a full disk shows
        // here, before the target is replaced.
        errno = 0;
        if (!file->flush() || file->error() != QFileDevice::NoError)
            result = IoResult::failure(
                tr("写入文件时出错：%1").arg(writeFailureCause(*file, errno)), result.rows);
    }
    if (!result.ok) {
        // The writer's own error is returned with its row count; the commit after the cancel only
        // removes the temporary file.
        file->cancelWriting();
        file->commit();
        return result;
    }
    // The last step can fail too, for instance when the rename is refused, so errno is cleared
    // again for its message.
    errno = 0;
    if (!file->commit())
        return IoResult::failure(
            tr("无法保存文件：%1").arg(writeFailureCause(*file, errno)), result.rows);
    return result;
}

} // namespace korvel
