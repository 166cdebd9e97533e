#pragma once

#include "lists/list_file.h"

#include <QString>
#include <QStringList>

class QSettings;
class QWidget;

namespace korvel {

// The entries of the Open and Save dialogs' type lists.
QString proxyFileFilter();
QString textFileFilter();
QString csvFileFilter();
QString jsonFileFilter();
QString supportedFilesFilter();
QString poolFileFilter();
QString allFilesFilter();
QString databaseFileFilter();
QString imageFileFilter();
// The Save dialog's entry of a format; the archive's for none.
QString fileFilterFor(ListFormat format);

// The Open dialog's list: every readable type at once first (selected initially), each type on
// its own, a pool file, then any file.
QStringList openFileFilters();
// The Save dialog's list, one entry per format; the first is selected initially.
QStringList saveFileFilters();

// The folder the last Open or Save was in, kept in the window's group of the settings.
QString lastFolder(const QSettings &settings);
void setLastFolder(QSettings &settings, const QString &filePath);

// Asks the user for a file name. Behind an interface so that tests supply the answer.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Both start in folder (the current one when empty). Empty when the user cancels.
    virtual QString openFileName(QWidget *parent, const QString &folder) = 0;
    // Asks before overwriting an existing file, starting with name (a file name) in the name
    // field and the type entry *selectedFilter selected (the first when empty). Empty when the
    // user cancels; otherwise selectedFilter gets the type entry selected when the user
    // confirmed.
    virtual QString saveFileName(
        QWidget *parent, const QString &folder, QString *selectedFilter, const QString &name = {})
        = 0;
    // The offline location database, starting at current. Empty when the user cancels.
    virtual QString databaseFileName(QWidget *parent, const QString &current) = 0;
    // Where to save a picture (PNG), starting in folder with name offered; asks before
    // overwriting. Empty when the user cancels.
    virtual QString imageFileName(QWidget *parent, const QString &folder, const QString &name) = 0;
    // The URL of a list to import. Empty when the user cancels, as for dialogs that ask none.
    virtual QString listUrl(QWidget *parent);
};

class QtFileDialogs : public FileDialogs {
public:
    QString openFileName(QWidget *parent, const QString &folder) override;
    QString saveFileName(QWidget *parent, const QString &folder, QString *selectedFilter,
        const QString &name = {}) override;
    QString databaseFileName(QWidget *parent, const QString &current) override;
    QString imageFileName(QWidget *parent, const QString &folder, const QString &name) override;
    QString listUrl(QWidget *parent) override;
};

} // namespace korvel
