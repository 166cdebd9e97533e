#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

#include <chrono>
#include <memory>

namespace korvel::test {

// A page of headless chromium driven over the DevTools protocol: navigated, its script run,
// waited on. Every wait runs the event loop, so a server on the test's thread keeps serving.
class DevToolsPage {
public:
    // Starts the browser with the options every headless run takes and the extra ones; false,
    // with the reason in *error, when it does not offer a page to drive.
    bool start(const QString &browser, const QStringList &extra, QString *error);
    ~DevToolsPage();

    bool navigate(const QString &url);
    // The expression's value, as JSON; undefined when it threw or the browser did not answer.
    QJsonValue evaluate(const QString &expression);
    // Until the expression is true; false when the limit passes first.
    bool waitUntil(
        const QString &expression, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    QJsonObject call(const QString &method, const QJsonObject &params);

    QTemporaryDir m_profile;
    QProcess m_browser;
    std::unique_ptr<QWebSocket> m_socket;
    int m_nextId = 1;
    QJsonObject m_answer;
    int m_awaited = 0;
};

// The options every headless run of the browser takes.
QStringList headlessOptions(const QString &profile);

} // namespace korvel::test
