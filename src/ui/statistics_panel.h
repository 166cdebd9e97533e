#pragma once

#include "lists/run_statistics.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractItemModel;
class QImage;
class QDateTime;
class QBarCategoryAxis;
class QBarSet;
class QPieSeries;
class QSettings;
class QTimer;
class QValueAxis;
class QVBoxLayout;

namespace korvel {

class FileDialogs;
class MessageBoxes;
class ProxySortModel;

// One chart's figures: a label per bar or slice, with its value, in the order they are drawn.
struct ChartValues {
    QStringList labels;
    QList<qreal> values;

    friend bool operator==(const ChartValues &, const ChartValues &) = default;
};

// What the statistics panel draws.
struct StatisticsCharts {
    // The working rows per delay bucket, every bucket.
    ChartValues delays;
    // The rows per status, as the status column names it; only the statuses some row has.
    ChartValues statuses;
    // The working rows of the countries with most of them, most first.
    ChartValues countries;
    // The working rows per protocol, and per anonymity level ("未知" first), every one.
    ChartValues protocols;
    ChartValues anonymity;
    // The working rows that reached each target site, by name; none without targets.
    ChartValues targets;
};

StatisticsCharts chartValues(const RunStatistics &stats);

// The statistics of the rows the view shows.
RunStatistics shownStatistics(const ProxySortModel &view);

// The lines above the charts in an exported picture: the title, the time, the totals.
QStringList imageHeading(const RunStatistics &stats, const QDateTime &at);
// The name the export offers: the program and the time, as a file name sorts.
QString imageName(const QDateTime &at);

// The charts of the rows the view shows: delays, statuses, countries, protocols and anonymity.
// They follow the view, recounted at most once per turn of the event loop (a tick, a filter
// change), spaced out further when a recount takes long, and not at all while the panel is
// hidden; the series change in place.
class StatisticsPanel : public QWidget {
    Q_OBJECT

public:
    StatisticsPanel(const ProxySortModel &view, FileDialogs &fileDialogs, MessageBoxes &messages,
        const QSettings &settings, QWidget *parent = nullptr);

    // Asks for a file name and saves the charts there as a PNG picture.
    void exportImage();
    // The charts as shown, under the heading.
    QImage pictureWithHeading(const QDateTime &at) const;

    // A bar chart's one set of bars with its axes.
    struct Bars {
        QBarSet *set = nullptr;
        QBarCategoryAxis *categories = nullptr;
        QValueAxis *values = nullptr;
        // Horizontal bars are drawn from the bottom up; the first figure goes on top.
        bool topDown = false;
    };

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *createCharts();
    Bars addBarChart(
        QVBoxLayout &layout, const QString &name, const QString &title, bool horizontal);
    QPieSeries *addPieChart(
        QVBoxLayout &layout, const QString &name, const QString &title, const QStringList &labels);
    void refreshLater();
    void refresh();
    void watch(const QAbstractItemModel &model);

    const ProxySortModel &m_view;
    FileDialogs &m_fileDialogs;
    MessageBoxes &m_messages;
    const QSettings &m_settings;
    QWidget *m_charts = nullptr;
    Bars m_delays;
    Bars m_statuses;
    Bars m_countries;
    Bars m_targets;
    // Shown once some row was asked for a target site.
    QWidget *m_targetChart = nullptr;
    QPieSeries *m_protocols = nullptr;
    QPieSeries *m_anonymity = nullptr;
    // Many changes in one turn of the event loop cost one recount.
    QTimer *m_refreshTimer = nullptr;
    // Changes came while the panel was hidden.
    bool m_stale = true;
};

} // namespace korvel
