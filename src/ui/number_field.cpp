#include "ui/number_field.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

namespace korvel {

NumberField::NumberField(int minimum, int maximum, QWidget *parent)
    : QAbstractSpinBox(parent), m_minimum(minimum), m_maximum(maximum)
{
    setWrapping(true);
    setAccelerated(true);
}

QString NumberField::numberText() const
{
    return lineEdit()->text();
}

void NumberField::setNumberText(const QString &text)
{
    lineEdit()->setText(text);
}

void NumberField::stepBy(int steps)
{
    bool ok = false;
    // Parsed as 64 bits, so a typed number too large for int still counts as a number out of
    // range.
    const qint64 value = numberText().trimmed().toLongLong(&ok);
    // Text that is no number steps to the minimum, in either direction.
    qint64 next = m_minimum;
    if (ok && (value < m_minimum || value > m_maximum)) {
        // A value from outside the range steps back into it.
        next = std::clamp<qint64>(value + steps, m_minimum, m_maximum);
    } else if (ok) {
        // Overshoot is not carried over: in 1..10, stepping 9 by 5 gives 1, not 4.
        next = value + steps;
        if (next > m_maximum)
            next = m_minimum;
        else if (next < m_minimum)
            next = m_maximum;
    }
    setNumberText(QString::number(next));
    selectAll();
}

QSize NumberField::sizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    for (const int bound : { m_minimum, m_maximum })
        width = std::max(width, metrics.horizontalAdvance(QString::number(bound)));
    // The cursor stands after the last digit.
    width += 2;
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize text(width, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
}

QSize NumberField::minimumSizeHint() const
{
    return sizeHint();
}

QAbstractSpinBox::StepEnabled NumberField::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

} // namespace korvel
