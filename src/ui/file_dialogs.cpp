#include "ui/file_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>

namespace korvel {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FileDialogs", text);
}

QString filters()
{
    return QStringList { proxyFileFilter(), textFileFilter(), csvFileFilter(), jsonFileFilter() }
        .join(QStringLiteral(";;"));
}

} // namespace

QString proxyFileFilter()
{
    return tr("代理文件 (*.kv)");
}

QString textFileFilter()
{
    return tr("文本文件 (*.txt)");
}

QString csvFileFilter()
{
    return tr("CSV 文件 (*.csv)");
}

QString jsonFileFilter()
{
    return tr("JSON 行 (*.json *.jsonl)");
}

QString QtFileDialogs::openFileName(QWidget *parent)
{
    QString selected = proxyFileFilter();
    return QFileDialog::getOpenFileName(parent, tr("打开"), QString(), filters(), &selected);
}

QString QtFileDialogs::saveFileName(QWidget *parent, QString *selectedFilter)
{
    QString selected = proxyFileFilter();
    const QString name
        = QFileDialog::getSaveFileName(parent, tr("另存为"), QString(), filters(), &selected);
    if (selectedFilter)
        *selectedFilter = selected;
    return name;
}

} // namespace korvel
