#pragma once

#include "table/proxy_record.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace korvel {

class DialogUnits;
class MessageBoxes;
class NumberField;
class SettingsStore;

// "设置": edits the thread count, the response time-out, the protocols tried and the judge of
// the settings store. Opens with the stored values, also when they are out of range; writes only on
// a valid "保存".
class CSettingDialog : public QDialog {
    Q_OBJECT

public:
    CSettingDialog(SettingsStore &settings, MessageBoxes &messages, QWidget *parent = nullptr);

    NumberField *threadNumberField() const { return m_threadEdit; }
    NumberField *timeOutField() const { return m_timeOutEdit; }
    QGroupBox *protocolGroup() const { return m_protocolGroup; }
    QCheckBox *protocolBox(Protocol protocol) const { return m_protocolBoxes[size_t(protocol)]; }
    QLineEdit *judgeField() const { return m_judgeEdit; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void createControls();
    void createProtocolBoxes(const DialogUnits &du);
    ProtocolSet checkedProtocols() const;
    void OnOK();
    // Reads a field into value; on a bad entry reports its bounds and selects the field.
    bool exchangeField(NumberField *field, int minimum, int maximum, quint32 &value);

    SettingsStore &m_settings;
    MessageBoxes &m_messages;
    quint32 m_nThreadNumber = 0;
    quint32 m_nTimeOut = 0;
    NumberField *m_threadEdit = nullptr;
    NumberField *m_timeOutEdit = nullptr;
    QGroupBox *m_protocolGroup = nullptr;
    std::array<QCheckBox *, kProtocolCount> m_protocolBoxes {};
    QLineEdit *m_judgeEdit = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace korvel
