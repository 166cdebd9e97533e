#include "ui/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QSettings>

namespace korvel {

namespace {

const QString kLastFolder = QStringLiteral("Window/LastFolder");

QString tr(const char *text)
{
    return QCoreApplication::translate("FileDialogs", text);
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

QString supportedFilesFilter()
{
    return tr("所有支持的文件 (*.txt *.kv *.csv *.json *.jsonl)");
}

QString poolFileFilter()
{
    return tr("代理池 (*.sqlite)");
}

QString allFilesFilter()
{
    return tr("所有文件 (*)");
}

QString databaseFileFilter()
{
    return tr("位置数据库 (*.ipdb)");
}

QString imageFileFilter()
{
    return tr("PNG 图片 (*.png)");
}

QString fileFilterFor(ListFormat format)
{
    switch (format) {
    case ListFormat::Text:
        return textFileFilter();
    case ListFormat::Csv:
        return csvFileFilter();
    case ListFormat::Json:
        return jsonFileFilter();
    case ListFormat::Archive:
    case ListFormat::Unknown:
        break;
    }
    return proxyFileFilter();
}

QStringList openFileFilters()
{
    return QStringList { supportedFilesFilter() } + saveFileFilters()
        + QStringList { poolFileFilter(), allFilesFilter() };
}

QStringList saveFileFilters()
{
    return { proxyFileFilter(), textFileFilter(), csvFileFilter(), jsonFileFilter() };
}

QString lastFolder(const QSettings &settings)
{
    return settings.value(kLastFolder).toString();
}

void setLastFolder(QSettings &settings, const QString &filePath)
{
    settings.setValue(kLastFolder, QFileInfo(filePath).absolutePath());
    settings.sync();
}

QString QtFileDialogs::openFileName(QWidget *parent, const QString &folder)
{
    QString selected = supportedFilesFilter();
    return QFileDialog::getOpenFileName(
        parent, tr("打开"), folder, openFileFilters().join(QStringLiteral(";;")), &selected);
}

QString QtFileDialogs::saveFileName(
    QWidget *parent, const QString &folder, QString *selectedFilter, const QString &name)
{
    QString selected
        = selectedFilter && !selectedFilter->isEmpty() ? *selectedFilter : proxyFileFilter();
    // A path in the folder argument puts its file name in the name field.
    const QString start = name.isEmpty() ? folder : QDir(folder).filePath(name);
    const QString chosen = QFileDialog::getSaveFileName(
        parent, tr("另存为"), start, saveFileFilters().join(QStringLiteral(";;")), &selected);
    if (selectedFilter)
        *selectedFilter = selected;
    return chosen;
}

QString QtFileDialogs::databaseFileName(QWidget *parent, const QString &current)
{
    const QString filters
        = QStringList { databaseFileFilter(), allFilesFilter() }.join(QStringLiteral(";;"));
    return QFileDialog::getOpenFileName(parent, tr("位置数据库"), current, filters);
}

QString QtFileDialogs::imageFileName(QWidget *parent, const QString &folder, const QString &name)
{
    // An instance rather than the static call: only it adds the suffix to a bare name.
    QFileDialog dialog(parent, tr("导出图片"), folder, imageFileFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString FileDialogs::listUrl(QWidget *)
{
    return {};
}

QString QtFileDialogs::listUrl(QWidget *parent)
{
    bool accepted = false;
    const QString url = QInputDialog::getText(parent, tr("从网址导入"),
        tr("列表的网址（http 或 https）："), QLineEdit::Normal, QString(), &accepted);
    return accepted ? url : QString();
}

} // namespace korvel
