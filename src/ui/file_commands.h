#pragma once

#include <QString>

class QWidget;

namespace korvel {

class FileDialogs;
class MessageBoxes;
class ProxyTable;

// The File menu's Open and Save: ask for a name, pick the format by its extension, read or
// write the table, and tell the user when that failed. Saving as an archive, which holds only
// the six columns, asks first when rows hold more.
class FileCommands {
public:
    FileCommands(ProxyTable &table, FileDialogs &dialogs, MessageBoxes &messages);

    void open(QWidget *parent);
    void save(QWidget *parent);

private:
    // The name to save under: a name without a known extension gets the one of the selected
    // type entry. Empty when the user declines to replace a file of that name.
    QString saveTarget(QWidget *parent, const QString &typed, const QString &selectedFilter);

    ProxyTable &m_table;
    FileDialogs &m_dialogs;
    MessageBoxes &m_messages;
};

} // namespace korvel
