#pragma once

#include <QString>

class QWidget;

namespace korvel {

// The entries of the Open and Save dialogs' type list, in this order; the first is selected
// initially.
QString proxyFileFilter();
QString textFileFilter();
QString csvFileFilter();
QString jsonFileFilter();

// Asks the user for a file name. Behind an interface so that tests supply the answer.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Empty when the user cancels.
    virtual QString openFileName(QWidget *parent) = 0;
    // Asks before overwriting an existing file. Empty when the user cancels; otherwise
    // selectedFilter gets the type entry selected when the user confirmed.
    virtual QString saveFileName(QWidget *parent, QString *selectedFilter) = 0;
};

class QtFileDialogs : public FileDialogs {
public:
    QString openFileName(QWidget *parent) override;
    QString saveFileName(QWidget *parent, QString *selectedFilter) override;
};

} // namespace korvel
