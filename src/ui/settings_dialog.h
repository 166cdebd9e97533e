#pragma once

#include "lists/proxy_record.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLayout;
class QLineEdit;
class QPushButton;

namespace korvel {

class FileDialogs;
class MessageBoxes;
class NumberField;
class SettingsStore;
class TargetsField;

// "设置": edits the thread count, the response time-out, the protocols tried, the judge, the
// test servers, how TLS proxies are verified, the location source, the interface's language and
// the target sites of the settings store. Opens with
// the stored values, also when they are out of range; writes only on a "保存" whose every field is
// valid.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(SettingsStore &settings, MessageBoxes &messages, FileDialogs &fileDialogs,
        QWidget *parent = nullptr);

    NumberField *threadNumberField() const { return m_threadEdit; }
    NumberField *timeOutField() const { return m_timeOutEdit; }
    QGroupBox *protocolGroup() const { return m_protocolGroup; }
    QCheckBox *protocolBox(Protocol protocol) const { return m_protocolBoxes[size_t(protocol)]; }
    QLineEdit *judgeField() const { return m_judgeEdit; }
    QLineEdit *testUrlField() const { return m_testUrlEdit; }
    QLineEdit *httpsTestServerField() const { return m_httpsServerEdit; }
    QLineEdit *proxyCaFileField() const { return m_proxyCaEdit; }
    QCheckBox *insecureProxyBox() const { return m_insecureProxyBox; }
    QLineEdit *locationDatabaseField() const { return m_databaseEdit; }
    QPushButton *browseDatabaseButton() const { return m_browseButton; }
    QLineEdit *lookupHostField() const { return m_lookupEdit; }
    QComboBox *languageBox() const { return m_languageBox; }
    TargetsField *targetsField() const { return m_targetsEdit; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void createControls();
    QLayout *createNumberRow();
    void createProtocolBoxes();
    QLayout *createServerRows();
    QLineEdit *addLineEdit(const QString &name, const QString &placeholder);
    ProtocolSet checkedProtocols() const;
    void browseDatabase();
    void save();
    QString fieldName(const NumberField *field) const;
    // Reads a field into value; on a bad entry reports its bounds and selects the field.
    bool readField(NumberField *field, int minimum, int maximum, quint32 &value);
    // Reports text and hands the field the focus with its text selected; always false.
    bool refuse(QLineEdit *field, const QString &text);
    bool validServers();

    SettingsStore &m_settings;
    MessageBoxes &m_messages;
    FileDialogs &m_fileDialogs;
    quint32 m_threadNumber = 0;
    quint32 m_timeOut = 0;
    NumberField *m_threadEdit = nullptr;
    NumberField *m_timeOutEdit = nullptr;
    QGroupBox *m_protocolGroup = nullptr;
    std::array<QCheckBox *, kProtocolCount> m_protocolBoxes {};
    QLineEdit *m_judgeEdit = nullptr;
    QLineEdit *m_testUrlEdit = nullptr;
    QLineEdit *m_httpsServerEdit = nullptr;
    QLineEdit *m_proxyCaEdit = nullptr;
    QCheckBox *m_insecureProxyBox = nullptr;
    QLineEdit *m_databaseEdit = nullptr;
    QPushButton *m_browseButton = nullptr;
    QLineEdit *m_lookupEdit = nullptr;
    QComboBox *m_languageBox = nullptr;
    TargetsField *m_targetsEdit = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace korvel
