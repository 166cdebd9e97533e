#pragma once

#include "engine/abort_signal.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class QWidget;

namespace korvel {

class FileDialogs;
class MessageBoxes;
class ProxyTable;

// "从网址导入": asks for a URL, downloads the list on a thread of its own so that the window
// keeps working, and appends its rows to the table as a paste does. One download at a time.
class UrlImport : public QObject {
    Q_OBJECT

public:
    UrlImport(QWidget &window, ProxyTable &table, FileDialogs &dialogs, MessageBoxes &messages);
    ~UrlImport() override;
    UrlImport(const UrlImport &) = delete;
    UrlImport &operator=(const UrlImport &) = delete;

    void start();
    // Ends a download in flight at once; its rows never reach the table.
    void abort();
    bool busy() const { return m_busy; }

Q_SIGNALS:
    // "正在下载 …" while a download runs, empty once it ended.
    void statusChanged(const QString &text);

private:
    struct Outcome;
    static std::shared_ptr<Outcome> download(const QString &url, const AbortSignal &abort);
    void finish(quint64 download, const std::shared_ptr<Outcome> &outcome);
    void joinWorker();

    QWidget &m_window;
    ProxyTable &m_table;
    FileDialogs &m_dialogs;
    MessageBoxes &m_messages;
    AbortSignal m_abort;
    std::thread m_worker;
    bool m_busy = false;
    // Numbers the downloads, so that a result that arrives after an abort is dropped.
    quint64 m_download = 0;
    QString m_url;
};

} // namespace korvel
