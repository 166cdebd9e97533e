#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

namespace korvel {

DialogUnits::DialogUnits(const QWidget &dialog)
{
    const QFontMetrics metrics = dialog.fontMetrics();
    // The average width over the Latin letters, as dialog templates measure it.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    m_baseY = metrics.height();
}

QRect DialogUnits::rect(int x, int y, int width, int height) const
{
    return { x * m_baseX / 4, y * m_baseY / 8, width * m_baseX / 4, height * m_baseY / 8 };
}

QSize DialogUnits::size(int width, int height) const
{
    return { width * m_baseX / 4, height * m_baseY / 8 };
}

} // namespace korvel
