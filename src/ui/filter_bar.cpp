#include "ui/filter_bar.h"

#include "settings/target_settings.h"
#include "table/columns.h"
#include "table/proxy_table.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

const QString kGroup = u"Window/Filter"_s;

// Counts the countries when the list opens, so a run's ticks never pay for it.
class CountryBox : public QComboBox {
public:
    CountryBox(std::function<void()> refresh, QWidget *parent)
        : QComboBox(parent), m_refresh(std::move(refresh))
    {
    }
    void showPopup() override
    {
        m_refresh();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_refresh;
};

void addLabeled(QHBoxLayout *layout, const QString &label, QWidget *field)
{
    auto *text = new QLabel(label, field->parentWidget());
    text->setBuddy(field);
    layout->addWidget(text);
    layout->addWidget(field);
}

} // namespace

FilterBar::FilterBar(const ProxyTable &table, QSettings &settings, QWidget *parent)
    : QWidget(parent), m_table(table), m_settings(settings)
{
    setObjectName(u"filterBar"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);

    m_text = new QLineEdit(this);
    m_text->setObjectName(u"filterText"_s);
    m_text->setClearButtonEnabled(true);
    addLabeled(layout, tr("搜索"), m_text);

    m_status = new QComboBox(this);
    m_status->setObjectName(u"filterStatus"_s);
    m_status->addItem(tr("全部"), int(ProxyFilter::Status::All));
    m_status->addItem(tr("可用"), int(ProxyFilter::Status::Works));
    m_status->addItem(tr("失败"), int(ProxyFilter::Status::Failed));
    m_status->addItem(tr("未测"), int(ProxyFilter::Status::NotChecked));
    addLabeled(layout, tr("状态"), m_status);

    m_protocol = new QComboBox(this);
    m_protocol->setObjectName(u"filterProtocol"_s);
    m_protocol->addItem(tr("任意"), QString());
    for (const Protocol protocol : kAllProtocols)
        m_protocol->addItem(protocolName(protocol).toUpper(), protocolName(protocol));
    addLabeled(layout, tr("协议"), m_protocol);

    m_anonymity = new QComboBox(this);
    m_anonymity->setObjectName(u"filterAnonymity"_s);
    m_anonymity->addItem(tr("任意"), QString());
    for (const Anonymity anonymity :
        { Anonymity::Transparent, Anonymity::Anonymous, Anonymity::Elite })
        m_anonymity->addItem(anonymityText(anonymity), anonymityCode(anonymity));
    addLabeled(layout, tr("匿名度"), m_anonymity);

    m_country = new CountryBox([this] { refreshCountries(); }, this);
    m_country->setObjectName(u"filterCountry"_s);
    m_country->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_country->addItem(tr("全部"), QString());
    addLabeled(layout, tr("国家"), m_country);

    m_maxDelay = new QLineEdit(this);
    m_maxDelay->setObjectName(u"filterMaxDelay"_s);
    m_maxDelay->setValidator(new QIntValidator(0, 1'000'000'000, m_maxDelay));
    m_maxDelay->setPlaceholderText(tr("不限"));
    m_maxDelay->setMaximumWidth(m_maxDelay->fontMetrics().horizontalAdvance(u"0000000"_s) + 16);
    addLabeled(layout, tr("最大延迟"), m_maxDelay);
    layout->addWidget(new QLabel(tr("毫秒"), this));

    // The settings' target sites; hidden when there are none.
    m_target = new QComboBox(this);
    m_target->setObjectName(u"filterTarget"_s);
    m_targetLabel = new QLabel(tr("可达网站"), this);
    m_targetLabel->setBuddy(m_target);
    layout->addWidget(m_targetLabel);
    layout->addWidget(m_target);
    fillTargets(QString());
    layout->addStretch();

    restore();
    connect(m_text, &QLineEdit::textChanged, this, &FilterBar::changed);
    connect(m_maxDelay, &QLineEdit::textChanged, this, &FilterBar::changed);
    for (QComboBox *box : { m_status, m_protocol, m_anonymity, m_country, m_target })
        connect(box, &QComboBox::currentIndexChanged, this, &FilterBar::changed);
}

ProxyFilter FilterBar::filter() const
{
    ProxyFilter filter;
    filter.text = m_text->text().trimmed();
    filter.status = ProxyFilter::Status(m_status->currentData().toInt());
    filter.protocol = protocolFromName(m_protocol->currentData().toString());
    const QString anonymity = m_anonymity->currentData().toString();
    if (!anonymity.isEmpty())
        filter.anonymity = anonymityFromCode(anonymity);
    filter.country = m_country->currentData().toString();
    bool ok = false;
    const int maxDelay = m_maxDelay->text().toInt(&ok);
    if (ok)
        filter.maxDelayMs = maxDelay;
    filter.target = m_target->currentData().toString();
    return filter;
}

void FilterBar::refreshCountries()
{
    const QString chosen = m_country->currentData().toString();
    const QSignalBlocker blocker(m_country);
    m_country->clear();
    m_country->addItem(tr("全部"), QString());
    bool found = chosen.isEmpty();
    for (const auto &[country, count] : countryCounts(m_table)) {
        m_country->addItem(tr("%1 (%2)").arg(country).arg(count), country);
        found = found || country == chosen;
    }
    // A country no row has any more stays chosen until the user picks another.
    if (!found)
        m_country->addItem(tr("%1 (%2)").arg(chosen).arg(0), chosen);
    m_country->setCurrentIndex(std::max(0, m_country->findData(chosen)));
}

void FilterBar::fillTargets(const QString &chosen)
{
    const QSignalBlocker blocker(m_target);
    m_target->clear();
    m_target->addItem(tr("任意"), QString());
    for (const SiteTarget &target : readTargets(m_settings))
        m_target->addItem(target.name, target.name);
    m_target->setCurrentIndex(std::max(0, m_target->findData(chosen)));
    m_targetLabel->setVisible(m_target->count() > 1);
    m_target->setVisible(m_target->count() > 1);
}

void FilterBar::refreshTargets()
{
    const QString chosen = m_target->currentData().toString();
    fillTargets(chosen);
    // A site the settings no longer name filters nothing any more.
    if (m_target->currentData().toString() != chosen)
        changed();
}

void FilterBar::changed()
{
    if (m_restoring)
        return;
    save();
    Q_EMIT filterChanged(filter());
}

void FilterBar::restore()
{
    m_restoring = true;
    m_settings.beginGroup(kGroup);
    m_text->setText(m_settings.value(u"Text"_s).toString());
    m_status->setCurrentIndex(
        std::max(0, m_status->findData(m_settings.value(u"Status"_s, 0).toInt())));
    m_protocol->setCurrentIndex(
        std::max(0, m_protocol->findData(m_settings.value(u"Protocol"_s).toString())));
    m_anonymity->setCurrentIndex(
        std::max(0, m_anonymity->findData(m_settings.value(u"Anonymity"_s).toString())));
    const QString country = m_settings.value(u"Country"_s).toString();
    if (!country.isEmpty()) {
        m_country->addItem(tr("%1 (%2)").arg(country).arg(0), country);
        m_country->setCurrentIndex(1);
    }
    m_maxDelay->setText(m_settings.value(u"MaxDelay"_s).toString());
    m_target->setCurrentIndex(
        std::max(0, m_target->findData(m_settings.value(u"Target"_s).toString())));
    m_settings.endGroup();
    m_restoring = false;
}

void FilterBar::save() const
{
    m_settings.beginGroup(kGroup);
    m_settings.setValue(u"Text"_s, m_text->text());
    m_settings.setValue(u"Status"_s, m_status->currentData().toInt());
    m_settings.setValue(u"Protocol"_s, m_protocol->currentData().toString());
    m_settings.setValue(u"Anonymity"_s, m_anonymity->currentData().toString());
    m_settings.setValue(u"Country"_s, m_country->currentData().toString());
    m_settings.setValue(u"MaxDelay"_s, m_maxDelay->text());
    m_settings.setValue(u"Target"_s, m_target->currentData().toString());
    m_settings.endGroup();
}

} // namespace korvel
