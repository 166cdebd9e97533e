#include "ui/url_import.h"

#include "sources/list_fetch.h"
#include "sources/read_source.h"
#include "table/proxy_table.h"
#include "ui/fetch_messages.h"
#include "ui/file_dialogs.h"
#include "ui/io_messages.h"
#include "ui/message_boxes.h"

#include <QWidget>

#include <vector>

namespace korvel {

struct UrlImport::Outcome {
    // Why the download failed, or why the list could not be read to its end.
    QString cause;
    std::vector<ProxyRecord> rows;
};

UrlImport::UrlImport(
    QWidget &window, ProxyTable &table, FileDialogs &dialogs, MessageBoxes &messages)
    : QObject(&window), m_window(window), m_table(table), m_dialogs(dialogs), m_messages(messages)
{
}

UrlImport::~UrlImport()
{
    abort();
}

void UrlImport::start()
{
    if (m_busy) {
        m_messages.warning(
            &m_window, tr("正在从网址 %1 下载列表，请等它完成后再导入。").arg(displayUrl(m_url)));
        return;
    }
    const QString url = m_dialogs.listUrl(&m_window).trimmed();
    if (url.isEmpty())
        return;
    joinWorker();
    m_abort.reset();
    m_busy = true;
    m_url = url;
    const quint64 id = ++m_download;
    Q_EMIT statusChanged(tr("正在下载 %1 …").arg(displayUrl(url)));
    m_worker = std::thread([this, url, id] {
        std::shared_ptr<Outcome> outcome = download(url, m_abort);
        QMetaObject::invokeMethod(
            this, [this, id, outcome] { finish(id, outcome); }, Qt::QueuedConnection);
    });
}

void UrlImport::abort()
{
    if (!m_worker.joinable())
        return;
    m_abort.trigger();
    joinWorker();
    ++m_download;
    if (m_busy) {
        m_busy = false;
        Q_EMIT statusChanged(QString());
    }
}

void UrlImport::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void UrlImport::finish(quint64 id, const std::shared_ptr<Outcome> &outcome)
{
    if (id != m_download)
        return;
    joinWorker();
    m_busy = false;
    Q_EMIT statusChanged(QString());
    const qint64 added = qint64(outcome->rows.size());
    if (added > 0)
        m_table.appendRecords(std::move(outcome->rows));
    if (outcome->cause.isEmpty())
        return;
    QString message = tr("无法从网址 %1 导入列表：%2").arg(displayUrl(m_url), outcome->cause);
    if (added > 0)
        message += u'\n' + tr("已读入的 %1 行已加入表中。").arg(added);
    m_messages.warning(&m_window, message);
}

// Runs on the worker: the list is read there too, so that a large one does not hold up the
// window either.
std::shared_ptr<UrlImport::Outcome> UrlImport::download(
    const QString &url, const AbortSignal &abort)
{
    auto outcome = std::make_shared<Outcome>();
    // A name that is no URL is refused as a download refuses it, never read from the disk.
    if (!isListUrl(url)) {
        FetchError notUrl;
        notUrl.failure = FetchFailure::NotHttpUrl;
        outcome->cause = fetchErrorText(notUrl);
        return outcome;
    }
    SourceRead read = readSource(url, &abort);
    if (read.download.failure != FetchFailure::None)
        outcome->cause = fetchErrorText(read.download);
    else if (!read.ok)
        outcome->cause = ioErrorText(read.failure);
    outcome->rows = std::move(read.rows);
    return outcome;
}

} // namespace korvel
