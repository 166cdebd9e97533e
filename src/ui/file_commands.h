#pragma once

#include "ui/unsaved_changes.h"

#include <QString>

#include <functional>

class QSettings;
class QWidget;

namespace korvel {

class FileDialogs;
class MessageBoxes;
class PoolSession;
class ProxyList;
class ProxyTable;

// The File menu's Open and Save: ask for a name, pick the format by its extension, read or
// write the table, and tell the user when that failed. Saving as an archive, which holds only
// the six columns, asks first when rows hold more. A pool file opens through the pool session.
class FileCommands {
public:
    // The dialogs start in the folder of the last file opened or saved, kept in settings.
    FileCommands(ProxyTable &table, PoolSession &pool, FileDialogs &dialogs, MessageBoxes &messages,
        QSettings &settings);

    void open(QWidget *parent);
    // Reads a file named without the dialog: dropped on the window or given at start-up.
    void openPath(QWidget *parent, const QString &path);
    // False when cancelled or failed.
    bool save(QWidget *parent);
    // Saves other rows than the window's, such as the selected ones.
    bool save(QWidget *parent, const ProxyList &rows);

    // Whether the window may close: when the table holds changes no file has, asks to save
    // them; true after a save, or when the user discards them.
    bool confirmClose(QWidget *parent);
    // Empties the table for a new list, which no file holds yet.
    void startNewList();
    bool modified() const { return m_unsaved.modified(); }
    const UnsavedChanges &unsavedChanges() const { return m_unsaved; }
    // The file the table's rows came from or were last saved to; empty when none is known (a
    // new list, pasted rows, or rows of several files).
    QString currentPath() const { return m_currentPath; }
    // Called whenever the current file changes.
    void onCurrentPathChanged(std::function<void()> changed) { m_pathChanged = std::move(changed); }

private:
    // The name to save under: a name without a known extension gets the one of the selected
    // type entry. Empty when the user declines to replace a file of that name.
    QString saveTarget(QWidget *parent, const QString &typed, const QString &selectedFilter);
    void setCurrentPath(const QString &path);

    ProxyTable &m_table;
    PoolSession &m_pool;
    FileDialogs &m_dialogs;
    MessageBoxes &m_messages;
    QSettings &m_settings;
    UnsavedChanges m_unsaved;
    QString m_currentPath;
    std::function<void()> m_pathChanged;
};

} // namespace korvel
