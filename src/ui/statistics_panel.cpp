#include "ui/statistics_panel.h"

#include "lists/list_file.h"
#include "table/columns.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/file_dialogs.h"
#include "ui/io_messages.h"
#include "ui/message_boxes.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHorizontalBarSeries>
#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

constexpr int kChartWidth = 360;
constexpr int kChartHeight = 280;
constexpr int kTallChartHeight = 360;
// The value axis is cut into at most this many steps of 1, 2 or 5 times a power of ten.
constexpr int kMaxValueSteps = 5;
constexpr int kPrefetchRows = 16;
// After a recount of d ms the next waits 4·d ms (at most a second, a tick): the panel takes at
// most a fifth of the window's time.
constexpr qint64 kRefreshSpacing = 4;
constexpr int kMaxRefreshWaitMs = 1000;
constexpr size_t kCacheLine = 64;
// The counter reads a result from its status to its anonymity, in its first three lines.
constexpr size_t kPrefetchBytes = 3 * kCacheLine;

void add(ChartValues &chart, const QString &label, int value)
{
    chart.labels.append(label);
    chart.values.append(qreal(value));
}

// The status column shows nothing for a row never checked or an archive's bare delay.
QString statusName(CheckStatus status)
{
    if (status == CheckStatus::NotChecked)
        return StatisticsPanel::tr("未测");
    if (status == CheckStatus::Answered)
        return StatisticsPanel::tr("有响应");
    CheckResult result;
    result.status = status;
    return statusText(result);
}

QString anonymityName(Anonymity anonymity)
{
    if (anonymity == Anonymity::Unknown)
        return StatisticsPanel::tr("未知");
    return anonymityText(anonymity);
}

// A round step for whole counts up to top.
qreal valueStep(qreal top)
{
    qreal magnitude = 1;
    while (true) {
        for (const int factor : { 1, 2, 5 }) {
            if (top <= factor * magnitude * kMaxValueSteps)
                return factor * magnitude;
        }
        magnitude *= 10;
    }
}

// Whole counts from zero in round steps, with room beyond the longest bar for its label.
void showRange(QValueAxis *axis, qreal top)
{
    const qreal end = top + std::max<qreal>(1, std::floor(top / 10));
    const qreal step = valueStep(end);
    axis->setTickInterval(step);
    axis->setRange(0, std::ceil(end / step) * step);
}

// Bars change in place; a new set of categories (a status or a country comes or goes) refills
// the one bar set.
void showBars(const StatisticsPanel::Bars &bars, ChartValues values)
{
    if (bars.topDown) {
        std::reverse(values.labels.begin(), values.labels.end());
        std::reverse(values.values.begin(), values.values.end());
    }
    if (bars.categories->categories() != values.labels) {
        bars.set->remove(0, bars.set->count());
        bars.categories->setCategories(values.labels);
        bars.set->append(values.values);
    } else {
        for (qsizetype i = 0; i < values.values.size(); ++i) {
            if (bars.set->at(i) != values.values[i])
                bars.set->replace(i, values.values[i]);
        }
    }
    const auto top = std::max_element(values.values.cbegin(), values.values.cend());
    showRange(bars.values, top == values.values.cend() ? 0 : *top);
}

void showSlices(QPieSeries *series, const ChartValues &values)
{
    const QList<QPieSlice *> slices = series->slices();
    for (qsizetype i = 0; i < slices.size(); ++i) {
        slices[i]->setValue(values.values[i]);
        // A slice of nothing has no room for its label.
        slices[i]->setLabelVisible(values.values[i] > 0);
    }
}

// A row's result lives apart from the row, over several cache lines: asking for the lines the
// counter reads some rows ahead hides the wait for memory, most of a recount's time.
void prefetch(const CheckResult &result)
{
    const auto *bytes = reinterpret_cast<const char *>(&result);
    for (size_t at = 0; at < std::min(sizeof(CheckResult), kPrefetchBytes); at += kCacheLine)
        __builtin_prefetch(bytes + at);
}

QChartView *chartView(QChart *chart, const QString &name)
{
    auto *view = new QChartView(chart);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(kChartHeight);
    return view;
}

} // namespace

StatisticsCharts chartValues(const RunStatistics &stats)
{
    StatisticsCharts charts;
    for (int bucket = 0; bucket < kDelayBucketCount; ++bucket)
        add(charts.delays, delayBucketLabel(bucket), stats.delays[size_t(bucket)]);
    for (int status = 0; status < kCheckStatusCount; ++status) {
        if (const int count = stats.statuses[size_t(status)]; count > 0)
            add(charts.statuses, statusName(CheckStatus(status)), count);
    }
    for (const auto &[country, count] : stats.countries)
        add(charts.countries, country, count);
    for (const Protocol protocol : kAllProtocols)
        add(charts.protocols, protocolsText({ protocol }), stats.protocols[size_t(protocol)]);
    for (int anonymity = 0; anonymity < kAnonymityCount; ++anonymity)
        add(charts.anonymity, anonymityName(Anonymity(anonymity)),
            stats.anonymity[size_t(anonymity)]);
    for (const auto &[name, reached] : stats.targets)
        add(charts.targets, name, reached);
    return charts;
}

RunStatistics shownStatistics(const ProxySortModel &view)
{
    const ProxyTable &table = view.table();
    const bool everyRow = view.filter().isEmpty();
    StatisticsCounter counter;
    const int count = table.count();
    // In the table's order whatever the view's, so that the rows are read as they lie in memory.
    for (int row = 0; row < count; ++row) {
        if (row + kPrefetchRows < count)
            prefetch(table.record(row + kPrefetchRows)->result());
        if (everyRow || view.mapFromSource(table.index(row, 0)).isValid())
            counter.add(*table.record(row));
    }
    return counter.result();
}

StatisticsPanel::StatisticsPanel(const ProxySortModel &view, FileDialogs &fileDialogs,
    MessageBoxes &messages, const QSettings &settings, QWidget *parent)
    : QWidget(parent), m_view(view), m_fileDialogs(fileDialogs), m_messages(messages),
      m_settings(settings)
{
    auto *exportButton = new QToolButton(this);
    exportButton->setObjectName(QStringLiteral("exportImageButton"));
    exportButton->setText(tr("导出图片"));
    connect(exportButton, &QToolButton::clicked, this, &StatisticsPanel::exportImage);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_charts = createCharts();
    scroll->setWidget(m_charts);
    // The dock opens wide enough for the charts; only their height scrolls.
    scroll->setMinimumWidth(kChartWidth + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(exportButton, 0, Qt::AlignLeft);
    layout->addWidget(scroll, 1);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("statisticsRefresh"));
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &StatisticsPanel::refresh);
    // The table's changes carry every new result; the view's tell when the filter hides rows.
    watch(m_view.table());
    watch(m_view);
    connect(
        &m_view.table(), &QAbstractItemModel::dataChanged, this, &StatisticsPanel::refreshLater);
}

void StatisticsPanel::watch(const QAbstractItemModel &model)
{
    connect(&model, &QAbstractItemModel::rowsInserted, this, &StatisticsPanel::refreshLater);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &StatisticsPanel::refreshLater);
    connect(&model, &QAbstractItemModel::modelReset, this, &StatisticsPanel::refreshLater);
    connect(&model, &QAbstractItemModel::layoutChanged, this, &StatisticsPanel::refreshLater);
}

QWidget *StatisticsPanel::createCharts()
{
    auto *charts = new QWidget;
    charts->setObjectName(QStringLiteral("statisticsCharts"));
    // Narrower, the labels would be cut; the panel scrolls instead.
    charts->setMinimumWidth(kChartWidth);
    auto *layout = new QVBoxLayout(charts);
    layout->setContentsMargins(0, 0, 0, 0);

    m_delays = addBarChart(*layout, QStringLiteral("delayChart"), tr("延迟分布"), false);
    const ChartValues none = chartValues({}).delays;
    m_delays.categories->setCategories(none.labels);
    m_delays.set->append(none.values);
    m_statuses = addBarChart(*layout, QStringLiteral("statusChart"), tr("状态"), true);
    m_countries
        = addBarChart(*layout, QStringLiteral("countryChart"), tr("可用代理最多的国家"), true);
    m_protocols = addPieChart(
        *layout, QStringLiteral("protocolChart"), tr("协议"), chartValues({}).protocols.labels);
    m_anonymity = addPieChart(
        *layout, QStringLiteral("anonymityChart"), tr("匿名度"), chartValues({}).anonymity.labels);
    m_targets = addBarChart(*layout, QStringLiteral("targetChart"), tr("可达网站"), true);
    m_targetChart = layout->itemAt(layout->count() - 1)->widget();
    m_targetChart->hide();
    return charts;
}

StatisticsPanel::Bars StatisticsPanel::addBarChart(
    QVBoxLayout &layout, const QString &name, const QString &title, bool horizontal)
{
    Bars bars;
    bars.set = new QBarSet(title);
    QAbstractBarSeries *series = horizontal
        ? static_cast<QAbstractBarSeries *>(new QHorizontalBarSeries)
        : static_cast<QAbstractBarSeries *>(new QBarSeries);
    series->append(bars.set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);

    auto *chart = new QChart;
    chart->setTitle(title);
    chart->legend()->hide();
    chart->addSeries(series);
    bars.categories = new QBarCategoryAxis;
    bars.values = new QValueAxis;
    bars.values->setLabelFormat(QStringLiteral("%d"));
    bars.values->setTickType(QValueAxis::TicksDynamic);
    bars.values->setTickAnchor(0);
    showRange(bars.values, 0);
    chart->addAxis(bars.categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    chart->addAxis(bars.values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    series->attachAxis(bars.categories);
    series->attachAxis(bars.values);
    // The counts stand beside the bars, on the chart's ground: in the axes' colour.
    bars.set->setLabelColor(bars.values->labelsColor());
    bars.topDown = horizontal;
    if (!horizontal)
        bars.categories->setLabelsAngle(-90);
    QChartView *view = chartView(chart, name);
    // Room under the bars for the turned labels.
    if (!horizontal)
        view->setMinimumHeight(kTallChartHeight);
    layout.addWidget(view);
    return bars;
}

QPieSeries *StatisticsPanel::addPieChart(
    QVBoxLayout &layout, const QString &name, const QString &title, const QStringList &labels)
{
    auto *series = new QPieSeries;
    for (const QString &label : labels)
        series->append(label, 0);
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->addSeries(series);
    layout.addWidget(chartView(chart, name));
    return series;
}

void StatisticsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refreshLater();
}

void StatisticsPanel::refreshLater()
{
    m_stale = true;
    if (isVisible() && !m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void StatisticsPanel::refresh()
{
    m_refreshTimer->stop();
    m_stale = false;
    QElapsedTimer clock;
    clock.start();
    const StatisticsCharts charts = chartValues(shownStatistics(m_view));
    showBars(m_delays, charts.delays);
    showBars(m_statuses, charts.statuses);
    showBars(m_countries, charts.countries);
    showSlices(m_protocols, charts.protocols);
    showSlices(m_anonymity, charts.anonymity);
    showBars(m_targets, charts.targets);
    m_targetChart->setVisible(!charts.targets.labels.isEmpty());
    // A recount that takes long (millions of rows) holds the next one back, so that the panel
    // keeps to a small share of the window's time however often the rows change.
    m_refreshTimer->setInterval(
        int(std::min(clock.elapsed() * kRefreshSpacing, qint64(kMaxRefreshWaitMs))));
}

QStringList imageHeading(const RunStatistics &stats, const QDateTime &at)
{
    const int untested = stats.status(CheckStatus::NotChecked);
    return { StatisticsPanel::tr("Korvel 统计"), at.toString(u"yyyy-MM-dd HH:mm:ss"_s),
        StatisticsPanel::tr("总数 %1，可用 %2，失败 %3，未测 %4")
            .arg(stats.rows)
            .arg(stats.works)
            .arg(stats.rows - stats.works - untested)
            .arg(untested) };
}

QString imageName(const QDateTime &at)
{
    return StatisticsPanel::tr("korvel-统计-%1.png").arg(at.toString(u"yyyyMMdd-HHmmss"_s));
}

QImage StatisticsPanel::pictureWithHeading(const QDateTime &at) const
{
    const QImage charts = m_charts->grab().toImage();
    const QStringList lines = imageHeading(shownStatistics(m_view), at);
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics metrics(font());
    const int margin = metrics.height() / 2;
    const int heading = margin + titleMetrics.height() + 2 * metrics.height() + margin;
    QImage picture(charts.width(), charts.height() + heading, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(charts.devicePixelRatio());
    picture.fill(palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(titleFont);
    int y = margin + titleMetrics.ascent();
    painter.drawText(margin, y, lines[0]);
    painter.setFont(font());
    y += titleMetrics.descent() + metrics.ascent();
    for (qsizetype line = 1; line < lines.size(); ++line) {
        painter.drawText(margin, y, lines[line]);
        y += metrics.height();
    }
    painter.drawImage(QPoint(0, heading), charts);
    return picture;
}

void StatisticsPanel::exportImage()
{
    const QDateTime now = QDateTime::currentDateTime();
    QString path = m_fileDialogs.imageFileName(this, lastFolder(m_settings), imageName(now));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    // Drawn from figures as they stand now, even if a tick is still to be counted.
    if (m_stale)
        refresh();
    const QImage image = pictureWithHeading(now);
    const IoResult result = saveAtomically(path, [&image](QIODevice &device) {
        return image.save(&device, "PNG")
            ? IoResult {}
            : IoResult::failure(IoError::Other, tr("无法写入 PNG 图片"));
    });
    if (!result.ok) {
        m_messages.warning(this,
            tr("无法导出图片“%1”：%2").arg(QDir::toNativeSeparators(path), ioErrorText(result)));
        return;
    }
    m_messages.information(this, tr("统计图已保存为“%1”。").arg(QDir::toNativeSeparators(path)));
}

} // namespace korvel
