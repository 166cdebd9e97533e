#include "ui/about_dialog.h"

#include "ui/dialog_units.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace korvel {

namespace {

QLabel *addText(QWidget *dialog, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(dialog);
    // Shown as written: no mnemonic or markup processing.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    return label;
}

// The first line names the version by its first two numbers, the second gives it whole.
QString shortVersion()
{
    return programVersion().section(u'.', 0, 1);
}

} // namespace

QString programVersion()
{
    return QStringLiteral(KORVEL_VERSION);
}

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("关于 Korvel"));
    const DialogUnits du(*this);
    setFixedSize(du.size(170, 62));

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    const QRect iconRect = du.rect(14, 14, 21, 20);
    const int side = std::min(iconRect.width(), iconRect.height());
    icon->setGeometry(iconRect);
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(QApplication::windowIcon().pixmap(side, side));

    addText(this, tr("Korvel，%1 版").arg(shortVersion()), du.rect(42, 14, 114, 8));
    addText(this, tr("%1，版权所有 © 2026 Halvane").arg(programVersion()), du.rect(42, 26, 124, 8));

    auto *ok = new QPushButton(tr("确定"), this);
    ok->setGeometry(du.rect(113, 41, 50, 14));
    ok->setDefault(true);
    ok->setFocus(Qt::OtherFocusReason);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace korvel
