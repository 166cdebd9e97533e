#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace korvel {

class MessageBoxes;
class NumberField;
class SettingsStore;

// "设置": edits the thread count and the response time-out of the settings store. Opens with
// the stored values, also when they are out of range; writes only on a valid "保存".
class CSettingDialog : public QDialog {
    Q_OBJECT

public:
    CSettingDialog(SettingsStore &settings, MessageBoxes &messages, QWidget *parent = nullptr);

    NumberField *threadNumberField() const { return m_threadEdit; }
    NumberField *timeOutField() const { return m_timeOutEdit; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void createControls();
    void OnOK();
    // Reads a field into value; on a bad entry reports its bounds and selects the field.
    bool exchangeField(NumberField *field, int minimum, int maximum, quint32 &value);

    SettingsStore &m_settings;
    MessageBoxes &m_messages;
    quint32 m_nThreadNumber = 0;
    quint32 m_nTimeOut = 0;
    NumberField *m_threadEdit = nullptr;
    NumberField *m_timeOutEdit = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace korvel
