#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace korvel {

namespace {

QString caption()
{
    return QCoreApplication::applicationName();
}

} // namespace

void QtMessageBoxes::warning(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Ok, parent);
    // The default format guesses, and would render a text that looks like HTML as markup instead
    // of showing it literally.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("MessageBoxes", "确定"));
    box.exec();
}

void QtMessageBoxes::information(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Information, caption(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("MessageBoxes", "确定"));
    box.exec();
}

bool QtMessageBoxes::question(QWidget *parent, const QString &text)
{
    QMessageBox box(
        QMessageBox::Question, caption(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("MessageBoxes", "是"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("MessageBoxes", "否"));
    // Pressing Enter straight away declines, so a yes takes a deliberate choice.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

SaveAnswer QtMessageBoxes::askSave(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, caption(), text,
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Save)->setText(QCoreApplication::translate("MessageBoxes", "保存"));
    box.button(QMessageBox::Discard)
        ->setText(QCoreApplication::translate("MessageBoxes", "不保存"));
    box.button(QMessageBox::Cancel)->setText(QCoreApplication::translate("MessageBoxes", "取消"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveAnswer::Save;
    case QMessageBox::Discard:
        return SaveAnswer::Discard;
    // Whatever is not an explicit save or discard counts as cancel, so changes are not dropped by
    // dismissing the box.
    default:
        return SaveAnswer::Cancel;
    }
}

} // namespace korvel
