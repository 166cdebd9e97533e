#include "ui/main_toolbar.h"

#include "ui/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QToolBar>

namespace korvel {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MainToolBar", text);
}

// Drawn at each size the bar may ask for, in the palette's text colour.
QIcon drawnIcon(void (*draw)(QPainter &, qreal side))
{
    QIcon icon;
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    for (const int side : { 16, 22, 24, 32, 48 }) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        draw(painter, side);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A cog: eight teeth around a ring.
void drawCog(QPainter &painter, qreal side)
{
    const QPointF centre(side / 2, side / 2);
    painter.save();
    painter.translate(centre);
    for (int tooth = 0; tooth < 8; ++tooth) {
        painter.drawRect(QRectF(-side * 0.08, -side * 0.47, side * 0.16, side * 0.2));
        painter.rotate(45);
    }
    painter.restore();
    QPainterPath ring;
    ring.addEllipse(centre, side * 0.32, side * 0.32);
    ring.addEllipse(centre, side * 0.13, side * 0.13);
    painter.drawPath(ring);
}

// Three bars of a bar chart on a base line.
void drawBars(QPainter &painter, qreal side)
{
    const qreal width = side * 0.2;
    const qreal base = side * 0.88;
    const qreal heights[] = { 0.35, 0.7, 0.5 };
    for (int bar = 0; bar < 3; ++bar) {
        const qreal left = side * 0.12 + bar * side * 0.27;
        painter.drawRect(QRectF(left, base - side * heights[bar], width, side * heights[bar]));
    }
    painter.drawRect(QRectF(side * 0.06, base, side * 0.88, side * 0.06));
}

void addButton(QToolBar *bar, QAction *action, const QIcon &icon, const QString &tip)
{
    action->setIcon(icon);
    // The menus keep their look: the picture is for the button.
    action->setIconVisibleInMenu(false);
    action->setToolTip(tip);
    bar->addAction(action);
}

} // namespace

QIcon settingsIcon()
{
    return QIcon::fromTheme(QStringLiteral("preferences-system"), drawnIcon(drawCog));
}

QIcon statisticsIcon()
{
    return QIcon::fromTheme(QStringLiteral("office-chart-bar"), drawnIcon(drawBars));
}

QToolBar *createMainToolBar(QMainWindow &window, const MainMenu &menu)
{
    menu.fileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    menu.fileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu.fileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    menu.testStart->setShortcut(QKeySequence(Qt::Key_F5));
    menu.testStop->setShortcuts(
        { QKeySequence(Qt::SHIFT | Qt::Key_F5), QKeySequence(Qt::Key_Escape) });

    auto *bar = new QToolBar(tr("工具栏"), &window);
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QStyle *style = bar->style();
    addButton(bar, menu.fileOpen, style->standardIcon(QStyle::SP_DialogOpenButton), tr("打开"));
    addButton(bar, menu.fileSave, style->standardIcon(QStyle::SP_DialogSaveButton), tr("保存"));
    bar->addSeparator();
    addButton(bar, menu.testStart, style->standardIcon(QStyle::SP_MediaPlay), tr("开始"));
    addButton(bar, menu.testStop, style->standardIcon(QStyle::SP_MediaStop), tr("停止"));
    bar->addSeparator();
    addButton(bar, menu.setting, settingsIcon(), tr("设置"));
    addButton(
        bar, menu.filterClearTimeout, style->standardIcon(QStyle::SP_TrashIcon), tr("清除超时"));
    addButton(bar, menu.viewStatistics, statisticsIcon(), tr("统计"));
    window.addToolBar(bar);
    return bar;
}

} // namespace korvel
