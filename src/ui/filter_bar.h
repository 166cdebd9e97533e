#pragma once

#include "table/proxy_filter.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSettings;

namespace korvel {

class ProxyTable;

// The controls above the table that choose which rows it shows. Every change is handed on at
// once as a whole filter, and kept in the settings for the next start.
class FilterBar : public QWidget {
    Q_OBJECT

public:
    FilterBar(const ProxyTable &table, QSettings &settings, QWidget *parent = nullptr);

    ProxyFilter filter() const;
    // The countries of the table's rows with their counts; the chosen one stays chosen.
    void refreshCountries();
    // The target sites of the settings again, after the settings dialog changed them.
    void refreshTargets();

Q_SIGNALS:
    void filterChanged(const ProxyFilter &filter);

private:
    // The target sites of the settings, with the one named chosen if it is among them.
    void fillTargets(const QString &chosen);
    void changed();
    void restore();
    void save() const;

    const ProxyTable &m_table;
    QSettings &m_settings;
    QLineEdit *m_text = nullptr;
    QComboBox *m_status = nullptr;
    QComboBox *m_protocol = nullptr;
    QComboBox *m_anonymity = nullptr;
    QComboBox *m_country = nullptr;
    QLineEdit *m_maxDelay = nullptr;
    QComboBox *m_target = nullptr;
    QLabel *m_targetLabel = nullptr;
    bool m_restoring = false;
};

} // namespace korvel
