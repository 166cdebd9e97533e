#include "ui/settings_dialog.h"

#include "engine/check_steps.h"
#include "engine/settings_store.h"
#include "ui/dialog_units.h"
#include "ui/message_boxes.h"
#include "ui/number_field.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace korvel {

namespace {

QLabel *addLabel(QWidget *dialog, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, dialog);
    label->setGeometry(geometry);
    return label;
}

} // namespace

CSettingDialog::CSettingDialog(SettingsStore &settings, MessageBoxes &messages, QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint),
      m_settings(settings), m_messages(messages)
{
    setWindowTitle(tr("设置"));
    createControls();

    m_threadEdit->setNumberText(QString::number(m_settings.threadNumber()));
    m_timeOutEdit->setNumberText(QString::number(m_settings.timeOut()));
    const ProtocolSet protocols = m_settings.protocols();
    for (const Protocol protocol : kAllProtocols)
        protocolBox(protocol)->setChecked(protocols.contains(protocol));
    m_judgeEdit->setText(m_settings.judgeUrl());
    m_cancelButton->setFocus(Qt::OtherFocusReason);
}

void CSettingDialog::createControls()
{
    const DialogUnits du(*this);
    setFixedSize(du.size(309, 176));

    // Created in tab order: "取消", the thread count, the time-out, the protocols, the judge,
    // "保存".
    m_cancelButton = new QPushButton(tr("取消"), this);
    m_cancelButton->setGeometry(du.rect(252, 155, 50, 14));
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    m_threadEdit = new NumberField(SettingsStore::kMinThreads, SettingsStore::kMaxThreads, this);
    m_threadEdit->setObjectName(QStringLiteral("threadNumber"));
    m_threadEdit->setGeometry(du.rect(45, 9, 40, 14));

    m_timeOutEdit = new NumberField(SettingsStore::kMinTimeOut, SettingsStore::kMaxTimeOut, this);
    m_timeOutEdit->setObjectName(QStringLiteral("timeOut"));
    m_timeOutEdit->setGeometry(du.rect(132, 10, 40, 14));

    createProtocolBoxes(du);

    m_judgeEdit = new QLineEdit(this);
    m_judgeEdit->setObjectName(QStringLiteral("judgeUrl"));
    m_judgeEdit->setPlaceholderText(tr("不使用评判服务器"));
    m_judgeEdit->setGeometry(du.rect(45, 68, 257, 14));

    m_saveButton = new QPushButton(tr("保存"), this);
    m_saveButton->setGeometry(du.rect(198, 155, 50, 14));
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &CSettingDialog::OnOK);

    addLabel(this, tr("线程数量:"), du.rect(7, 11, 36, 8))->setBuddy(m_threadEdit);
    addLabel(this, tr("响应超时:"), du.rect(95, 11, 36, 8))->setBuddy(m_timeOutEdit);
    addLabel(this, tr("秒"), du.rect(174, 12, 9, 8));
    addLabel(this, tr("评判网址:"), du.rect(7, 70, 36, 8))->setBuddy(m_judgeEdit);
}

void CSettingDialog::createProtocolBoxes(const DialogUnits &du)
{
    // Below the two fields, above the buttons; the boxes' places are inside the group.
    m_protocolGroup = new QGroupBox(tr("检测协议"), this);
    m_protocolGroup->setGeometry(du.rect(7, 32, 295, 30));
    for (const Protocol protocol : kAllProtocols) {
        auto *box = new QCheckBox(protocolName(protocol).toUpper(), m_protocolGroup);
        box->setObjectName(protocolName(protocol));
        box->setGeometry(du.rect(10 + 70 * int(protocol), 13, 60, 10));
        m_protocolBoxes[size_t(protocol)] = box;
    }
}

ProtocolSet CSettingDialog::checkedProtocols() const
{
    ProtocolSet checked;
    for (const Protocol protocol : kAllProtocols) {
        if (protocolBox(protocol)->isChecked())
            checked.insert(protocol);
    }
    return checked;
}

void CSettingDialog::OnOK()
{
    // In order: a bad thread count is reported before the time-out is looked at.
    if (!exchangeField(
            m_threadEdit, SettingsStore::kMinThreads, SettingsStore::kMaxThreads, m_nThreadNumber))
        return;
    if (!exchangeField(
            m_timeOutEdit, SettingsStore::kMinTimeOut, SettingsStore::kMaxTimeOut, m_nTimeOut))
        return;
    const ProtocolSet protocols = checkedProtocols();
    // None cannot be stored: the store reads an empty choice back as all four.
    if (protocols.isEmpty()) {
        m_messages.warning(this, tr("请至少选择一种检测协议。"));
        protocolBox(Protocol::Http)->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString judgeUrl = m_judgeEdit->text().trimmed();
    if (!judgeUrl.isEmpty() && !judgeUrlFor(judgeUrl)) {
        m_messages.warning(this, tr("评判网址必须是 http 或 https 网址，例如 http://主机:端口/。"));
        m_judgeEdit->setFocus(Qt::OtherFocusReason);
        m_judgeEdit->selectAll();
        return;
    }
    m_settings.setThreadNumber(m_nThreadNumber);
    m_settings.setTimeOut(m_nTimeOut);
    m_settings.setProtocols(protocols);
    m_settings.setJudgeUrl(judgeUrl);
    accept();
}

bool CSettingDialog::exchangeField(NumberField *field, int minimum, int maximum, quint32 &value)
{
    bool ok = false;
    const uint number = field->numberText().trimmed().toUInt(&ok, 10);
    if (ok && number >= uint(minimum) && number <= uint(maximum)) {
        value = number;
        return true;
    }
    m_messages.warning(this, tr("请输入一个介于 %1 和 %2 之间的整数。").arg(minimum).arg(maximum));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

} // namespace korvel
