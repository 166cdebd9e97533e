#pragma once

#include <QRect>

class QWidget;

namespace korvel {

// Converts dialog units (a quarter of the font's average character width across, an eighth of
// its height down) to pixels, so that a dialog keeps its proportions at any font size.
class DialogUnits {
public:
    explicit DialogUnits(const QWidget &dialog);

    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

} // namespace korvel
