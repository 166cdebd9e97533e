#include "ui/file_commands.h"

#include "ui/pool_session.h"

#include "lists/list_file.h"
#include "table/proxy_table.h"
#include "ui/file_dialogs.h"
#include "ui/io_messages.h"
#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace korvel {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FileCommands", text);
}

QString shownName(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

ListFormat formatOfFilter(const QString &filter)
{
    if (filter == textFileFilter())
        return ListFormat::Text;
    if (filter == csvFileFilter())
        return ListFormat::Csv;
    if (filter == jsonFileFilter())
        return ListFormat::Json;
    return ListFormat::Archive;
}

} // namespace

FileCommands::FileCommands(ProxyTable &table, PoolSession &pool, FileDialogs &dialogs,
    MessageBoxes &messages, QSettings &settings)
    : m_table(table), m_pool(pool), m_dialogs(dialogs), m_messages(messages), m_settings(settings),
      m_unsaved(table)
{
}

void FileCommands::open(QWidget *parent)
{
    const QString path = m_dialogs.openFileName(parent, lastFolder(m_settings));
    if (path.isEmpty())
        return;
    setLastFolder(m_settings, path);
    openPath(parent, path);
}

void FileCommands::openPath(QWidget *parent, const QString &path)
{
    const bool intoEmpty = m_table.count() == 0;
    if (PoolSession::isPoolPath(path)) {
        const QString error = m_pool.open(path);
        if (error.isEmpty() && intoEmpty)
            m_unsaved.markSaved();
        if (!error.isEmpty())
            m_messages.warning(parent, tr("无法打开代理池“%1”：%2").arg(shownName(path), error));
        return;
    }
    const IoResult result = loadListFile(path, formatForPath(path), m_table);
    // The table then holds just what the file holds; rows added to others come from no one file.
    if (result.ok && intoEmpty) {
        m_unsaved.markSaved();
        setCurrentPath(path);
        setLastFolder(m_settings, path);
    } else if (!intoEmpty) {
        setCurrentPath(QString());
    }
    if (result.ok)
        return;
    QString text = tr("无法读取文件“%1”：%2").arg(shownName(path), ioErrorText(result));
    if (result.rows > 0)
        text += u'\n' + tr("已读入的 %1 行保留在表中。").arg(result.rows);
    m_messages.warning(parent, text);
}

bool FileCommands::save(QWidget *parent)
{
    if (!save(parent, m_table))
        return false;
    m_unsaved.markSaved();
    return true;
}

bool FileCommands::save(QWidget *parent, const ProxyList &rows)
{
    // The whole table starts on the file it came from, in that file's format. Otherwise the
    // archive, unless the rows hold more than its six columns keep: then CSV, which keeps all.
    // The folder is the last one a dialog chose, which reading the file made its own.
    const bool whole = &rows == &m_table && !m_currentPath.isEmpty();
    QString folder = lastFolder(m_settings);
    if (folder.isEmpty() && whole)
        folder = QFileInfo(m_currentPath).absolutePath();
    const QString name = whole ? QFileInfo(m_currentPath).fileName() : QString();
    ListFormat suggested = whole ? formatForPath(m_currentPath) : ListFormat::Archive;
    if (!whole && archiveLoses(rows))
        suggested = ListFormat::Csv;
    QString filter = fileFilterFor(suggested);
    const QString typed = m_dialogs.saveFileName(parent, folder, &filter, name);
    if (typed.isEmpty())
        return false;
    setLastFolder(m_settings, typed);
    const QString path = saveTarget(parent, typed, filter);
    if (path.isEmpty())
        return false;
    const ListFormat format = formatForPath(path);
    if (format == ListFormat::Archive && archiveLoses(rows)
        && !m_messages.question(
            parent, tr("表格存档只保存六列，方案、登录和状态将会丢失。仍然保存吗？")))
        return false;
    const IoResult result = saveListFile(path, format, rows);
    if (result.ok && &rows == &m_table)
        setCurrentPath(path);
    if (result.ok)
        return true;
    QString text = tr("无法保存文件“%1”：%2").arg(shownName(path), ioErrorText(result));
    // A failed save never touches the old file; say so when there is one.
    if (QFileInfo(path).isFile())
        text += u'\n' + tr("原有的文件保持不变。");
    m_messages.warning(parent, text);
    return false;
}

bool FileCommands::confirmClose(QWidget *parent)
{
    if (!m_unsaved.modified())
        return true;
    switch (m_messages.askSave(parent, tr("是否保存对列表的更改?"))) {
    case SaveAnswer::Save:
        return save(parent);
    case SaveAnswer::Discard:
        return true;
    case SaveAnswer::Cancel:
        break;
    }
    return false;
}

void FileCommands::startNewList()
{
    m_table.clear();
    m_unsaved.markSaved();
    setCurrentPath(QString());
}

void FileCommands::setCurrentPath(const QString &path)
{
    if (path == m_currentPath)
        return;
    m_currentPath = path;
    if (m_pathChanged)
        m_pathChanged();
}

QString FileCommands::saveTarget(
    QWidget *parent, const QString &typed, const QString &selectedFilter)
{
    if (formatForPath(typed) != ListFormat::Unknown)
        return typed;
    // The dialog asked about overwriting the name as typed, not this one, so ask again.
    QString path = typed;
    if (!path.endsWith(u'.'))
        path += u'.';
    path += extensionFor(formatOfFilter(selectedFilter));
    if (QFileInfo::exists(path)
        && !m_messages.question(parent, tr("文件“%1”已存在。\n要替换它吗？").arg(shownName(path))))
        return {};
    return path;
}

} // namespace korvel
