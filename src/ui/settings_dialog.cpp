#include "ui/settings_dialog.h"

#include "engine/run_config.h"
#include "location/endpoint.h"
#include "location/host_name.h"
#include "location/location_database.h"
#include "settings/settings_store.h"
#include "settings/target_settings.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"
#include "ui/number_field.h"
#include "ui/run_messages.h"
#include "ui/targets_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace korvel {

namespace {

// The buddy link lets a mnemonic in the label's text, if it has one, move the focus to the field.
QLabel *addLabel(QWidget *dialog, const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text, dialog);
    label->setBuddy(buddy);
    return label;
}

} // namespace

SettingsDialog::SettingsDialog(
    SettingsStore &settings, MessageBoxes &messages, FileDialogs &fileDialogs, QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint),
      m_settings(settings), m_messages(messages), m_fileDialogs(fileDialogs)
{
    setWindowTitle(tr("设置"));
    createControls();

    m_threadEdit->setNumberText(QString::number(m_settings.threadNumber()));
    m_timeOutEdit->setNumberText(QString::number(m_settings.timeOut()));
    const ProtocolSet protocols = m_settings.protocols();
    for (const Protocol protocol : kAllProtocols)
        protocolBox(protocol)->setChecked(protocols.contains(protocol));
    m_judgeEdit->setText(m_settings.judgeUrl());
    m_testUrlEdit->setText(m_settings.testUrl());
    m_httpsServerEdit->setText(m_settings.httpsTestServer());
    m_proxyCaEdit->setText(m_settings.proxyCaFile());
    m_insecureProxyBox->setChecked(m_settings.insecureProxy());
    // The default database shows as the placeholder: an empty field keeps following it.
    const QString database = m_settings.locationDatabase();
    m_databaseEdit->setText(database == defaultDatabasePath() ? QString() : database);
    m_lookupEdit->setText(m_settings.lookupHost());
    m_languageBox->setCurrentIndex(std::max(0, m_languageBox->findData(m_settings.language())));
    m_targetsEdit->showTargets(readTargets(m_settings.settings()));
    m_cancelButton->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::createControls()
{
    // Created in tab order: "取消", the thread count, the time-out, the protocols, the judge,
    // the test servers, the TLS proxies' certificates, the location source, the language, the
    // target sites, "保存".
    m_cancelButton = new QPushButton(tr("取消"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    QLayout *numbers = createNumberRow();
    createProtocolBoxes();
    QLayout *servers = createServerRows();
    m_saveButton = new QPushButton(tr("保存"), this);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsDialog::save);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(numbers);
    layout->addWidget(m_protocolGroup);
    layout->addLayout(servers);
    layout->addLayout(buttons);
    // The dialog keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QLayout *SettingsDialog::createNumberRow()
{
    m_threadEdit = new NumberField(SettingsStore::kMinThreads, SettingsStore::kMaxThreads, this);
    m_threadEdit->setObjectName(QStringLiteral("threadNumber"));
    m_timeOutEdit = new NumberField(SettingsStore::kMinTimeOut, SettingsStore::kMaxTimeOut, this);
    m_timeOutEdit->setObjectName(QStringLiteral("timeOut"));

    auto *row = new QHBoxLayout;
    row->addWidget(addLabel(this, tr("线程数量:"), m_threadEdit));
    row->addWidget(m_threadEdit);
    row->addSpacing(m_threadEdit->fontMetrics().averageCharWidth() * 2);
    row->addWidget(addLabel(this, tr("响应超时:"), m_timeOutEdit));
    row->addWidget(m_timeOutEdit);
    row->addWidget(new QLabel(tr("秒"), this));
    row->addStretch();
    return row;
}

void SettingsDialog::createProtocolBoxes()
{
    m_protocolGroup = new QGroupBox(tr("检测协议"), this);
    auto *row = new QHBoxLayout(m_protocolGroup);
    for (const Protocol protocol : kAllProtocols) {
        auto *box = new QCheckBox(protocolName(protocol).toUpper(), m_protocolGroup);
        box->setObjectName(protocolName(protocol));
        row->addWidget(box);
        m_protocolBoxes[size_t(protocol)] = box;
    }
    row->addStretch();
}

QLineEdit *SettingsDialog::addLineEdit(const QString &name, const QString &placeholder)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // Room for a whole URL.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
    return edit;
}

QLayout *SettingsDialog::createServerRows()
{
    m_judgeEdit = addLineEdit(QStringLiteral("judgeUrl"), tr("不使用评判服务器"));
    m_testUrlEdit = addLineEdit(QStringLiteral("testUrl"), kDefaultTestUrl);
    m_httpsServerEdit = addLineEdit(QStringLiteral("httpsTestServer"), RunConfig().httpsTestServer);
    m_proxyCaEdit = addLineEdit(QStringLiteral("proxyCaFile"), tr("使用系统证书"));
    m_insecureProxyBox = new QCheckBox(tr("不验证 TLS 代理的证书"), this);
    m_insecureProxyBox->setObjectName(QStringLiteral("insecureProxy"));
    m_databaseEdit = addLineEdit(QStringLiteral("locationDatabase"), defaultDatabasePath());
    m_browseButton = new QPushButton(tr("浏览..."), this);
    m_browseButton->setObjectName(QStringLiteral("browseDatabase"));
    connect(m_browseButton, &QPushButton::clicked, this, &SettingsDialog::browseDatabase);
    m_lookupEdit = addLineEdit(QStringLiteral("lookupHost"), tr("不使用，按位置数据库查询"));
    // Each name in its own language; the choice takes effect at the next start.
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("language"));
    m_languageBox->addItem(tr("跟随系统"), QString());
    m_languageBox->addItem(QStringLiteral("中文"), QStringLiteral("zh_CN"));
    m_languageBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
    m_languageBox->setToolTip(tr("重新启动后生效"));
    m_targetsEdit = new TargetsField(this);

    auto *database = new QHBoxLayout;
    database->addWidget(m_databaseEdit);
    database->addWidget(m_browseButton);

    auto *form = new QFormLayout;
    form->addRow(addLabel(this, tr("评判网址:"), m_judgeEdit), m_judgeEdit);
    form->addRow(addLabel(this, tr("测试网址:"), m_testUrlEdit), m_testUrlEdit);
    form->addRow(addLabel(this, tr("HTTPS 测试服务器:"), m_httpsServerEdit), m_httpsServerEdit);
    form->addRow(addLabel(this, tr("TLS 代理证书:"), m_proxyCaEdit), m_proxyCaEdit);
    form->addRow(QString(), m_insecureProxyBox);
    form->addRow(addLabel(this, tr("位置数据库:"), m_databaseEdit), database);
    form->addRow(addLabel(this, tr("查询服务器:"), m_lookupEdit), m_lookupEdit);
    form->addRow(addLabel(this, tr("语言:"), m_languageBox), m_languageBox);
    form->addRow(addLabel(this, tr("目标网站:"), m_targetsEdit), m_targetsEdit);
    return form;
}

ProtocolSet SettingsDialog::checkedProtocols() const
{
    ProtocolSet checked;
    for (const Protocol protocol : kAllProtocols) {
        if (protocolBox(protocol)->isChecked())
            checked.insert(protocol);
    }
    return checked;
}

void SettingsDialog::browseDatabase()
{
    const QString shown = m_databaseEdit->text().trimmed();
    const QString path
        = m_fileDialogs.databaseFileName(this, shown.isEmpty() ? defaultDatabasePath() : shown);
    if (!path.isEmpty())
        m_databaseEdit->setText(path);
}

void SettingsDialog::save()
{
    // In order: a bad thread count is reported before the time-out is looked at.
    if (!readField(
            m_threadEdit, SettingsStore::kMinThreads, SettingsStore::kMaxThreads, m_threadNumber))
        return;
    if (!readField(
            m_timeOutEdit, SettingsStore::kMinTimeOut, SettingsStore::kMaxTimeOut, m_timeOut))
        return;
    const ProtocolSet protocols = checkedProtocols();
    // None cannot be stored: the store reads an empty choice back as all four.
    if (protocols.isEmpty()) {
        m_messages.warning(this, tr("请至少选择一种检测协议。"));
        protocolBox(Protocol::Http)->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!validServers())
        return;
    QString problem;
    const std::optional<std::vector<SiteTarget>> targets = m_targetsEdit->targets(problem);
    if (!targets) {
        m_messages.warning(this, problem);
        m_targetsEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    writeTargets(m_settings.settings(), *targets);
    m_settings.setThreadNumber(m_threadNumber);
    m_settings.setTimeOut(m_timeOut);
    m_settings.setProtocols(protocols);
    m_settings.setJudgeUrl(m_judgeEdit->text().trimmed());
    m_settings.setTestUrl(m_testUrlEdit->text().trimmed());
    m_settings.setHttpsTestServer(m_httpsServerEdit->text().trimmed());
    m_settings.setProxyCaFile(m_proxyCaEdit->text().trimmed());
    m_settings.setInsecureProxy(m_insecureProxyBox->isChecked());
    m_settings.setLocationDatabase(m_databaseEdit->text().trimmed());
    m_settings.setLookupHost(m_lookupEdit->text().trimmed());
    const QString language = m_languageBox->currentData().toString();
    const bool languageChanged = language != m_settings.language();
    m_settings.setLanguage(language);
    accept();
    if (languageChanged)
        m_messages.information(parentWidget(), tr("界面语言将在重新启动 Korvel 后更改。"));
}

bool SettingsDialog::validServers()
{
    // Each is checked by the function the run itself names its server with, so that what is
    // stored can name a server and do nothing else.
    const QString judgeUrl = m_judgeEdit->text().trimmed();
    if (!judgeUrl.isEmpty() && !judgeUrlOf(judgeUrl))
        return refuse(
            m_judgeEdit, tr("评判网址必须是 http 或 https 网址，例如 http://主机:端口/。"));
    const QString testUrl = m_testUrlEdit->text().trimmed();
    if (!testUrl.isEmpty() && !testPageUrlOf(testUrl))
        return refuse(m_testUrlEdit, tr("测试网址必须是 http 网址，例如 http://主机:端口/路径。"));
    const QString httpsServer = m_httpsServerEdit->text().trimmed();
    if (!httpsServer.isEmpty() && !isValidServerName(httpsServer))
        return refuse(m_httpsServerEdit,
            tr("HTTPS 测试服务器必须写作“主机”或“主机:端口”，例如 www.example.com:443。"));
    const QString proxyCa = m_proxyCaEdit->text().trimmed();
    if (!proxyCa.isEmpty() && !(QFileInfo(proxyCa).isFile() && QFileInfo(proxyCa).isReadable()))
        return refuse(m_proxyCaEdit, tr("无法读取 TLS 代理证书文件“%1”。").arg(proxyCa));
    const QString database = m_databaseEdit->text().trimmed();
    LocationError error;
    if (!database.isEmpty() && !LocationDatabase::open(database, &error)) {
        return refuse(m_databaseEdit,
            tr("无法使用位置数据库“%1”：%2").arg(database, locationErrorText(error)));
    }
    const QString lookupHost = m_lookupEdit->text().trimmed();
    if (!lookupHost.isEmpty() && !isValidServerName(lookupHost))
        return refuse(m_lookupEdit, tr("查询服务器必须写作“主机”或“主机:端口”。"));
    return true;
}

bool SettingsDialog::refuse(QLineEdit *field, const QString &text)
{
    m_messages.warning(this, text);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

QString SettingsDialog::fieldName(const NumberField *field) const
{
    // The field's own label, as the dialog shows it.
    for (const QLabel *label : findChildren<QLabel *>()) {
        if (label->buddy() == field)
            return label->text();
    }
    return QString();
}

bool SettingsDialog::readField(NumberField *field, int minimum, int maximum, quint32 &value)
{
    bool ok = false;
    const uint number = field->numberText().trimmed().toUInt(&ok, 10);
    if (ok && number >= uint(minimum) && number <= uint(maximum)) {
        value = number;
        return true;
    }
    m_messages.warning(this,
        tr("%1 请输入一个介于 %2 和 %3 之间的整数。")
            .arg(fieldName(field), QString::number(minimum), QString::number(maximum)));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

} // namespace korvel
