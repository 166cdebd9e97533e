#pragma once

#include <QAbstractSpinBox>

namespace korvel {

// A number field with step arrows whose text is free: what the user types is kept as typed and
// checked only when the dialog saves. The up arrow raises the number, within min..max, wrapping
// at either end.
class NumberField : public QAbstractSpinBox {
    Q_OBJECT

public:
    NumberField(int minimum, int maximum, QWidget *parent = nullptr);

    QString numberText() const;
    void setNumberText(const QString &text);

    void stepBy(int steps) override;
    // Room for the widest number of the range, as a spin box of that range has.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int m_minimum;
    int m_maximum;
};

} // namespace korvel
