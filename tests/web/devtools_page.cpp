#include "devtools_page.h"

#include "raw_client.h"
#include "wait_for.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <unistd.h>

namespace korvel::test {

using namespace Qt::StringLiterals;

QStringList headlessOptions(const QString &profile)
{
    QStringList options { u"--headless"_s, u"--disable-gpu"_s, u"--disable-quic"_s,
        u"--no-first-run"_s, u"--disable-background-networking"_s, u"--disable-component-update"_s,
        u"--disable-sync"_s, u"--user-data-dir=%1"_s.arg(profile) };
    if (geteuid() == 0)
        options << u"--no-sandbox"_s;
    return options;
}

bool DevToolsPage::start(const QString &browser, const QStringList &extra, QString *error)
{
    m_browser.start(browser,
        headlessOptions(m_profile.path()) + extra << u"--remote-debugging-address=127.0.0.1"_s
                                                  << u"--remote-debugging-port=0"_s
                                                  << u"about:blank"_s);
    // The browser names its endpoint on standard error; the page's comes from its list.
    QByteArray said;
    QRegularExpressionMatch listening;
    const bool named = waitFor(
        [&] {
            said += m_browser.readAllStandardError();
            listening = QRegularExpression(u"DevTools listening on ws://127.0.0.1:(\\d+)/"_s)
                            .match(QString::fromUtf8(said));
            return listening.hasMatch() || m_browser.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    if (!named || !listening.hasMatch()) {
        *error = u"the browser named no DevTools endpoint: "_s + QString::fromUtf8(said.left(500));
        return false;
    }
    const quint16 port = quint16(listening.captured(1).toUInt());
    QString pageUrl;
    waitFor(
        [&] {
            RawClient client;
            if (!client.open(QHostAddress(QHostAddress::LocalHost), port))
                return false;
            const QJsonDocument list
                = QJsonDocument::fromJson(client.exchange(getRequest("/json/list")).body);
            for (const QJsonValue target : list.array()) {
                if (target[u"type"_s].toString() == u"page")
                    pageUrl = target[u"webSocketDebuggerUrl"_s].toString();
            }
            return !pageUrl.isEmpty();
        },
        std::chrono::seconds(30));
    if (pageUrl.isEmpty()) {
        *error = u"the browser offered no page"_s;
        return false;
    }
    m_socket = std::make_unique<QWebSocket>();
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message[u"id"_s].toInt() == m_awaited)
            m_answer = message;
    });
    // The browser writes the address from the list request's Host, which named no port.
    QUrl page(pageUrl);
    page.setPort(port);
    m_socket->open(page);
    if (!waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
            std::chrono::seconds(30))) {
        *error = u"cannot connect to the page %1: %2"_s.arg(pageUrl, m_socket->errorString());
        return false;
    }
    return true;
}

DevToolsPage::~DevToolsPage()
{
    if (m_socket)
        m_socket->close();
    m_browser.kill();
    m_browser.waitForFinished();
}

QJsonObject DevToolsPage::call(const QString &method, const QJsonObject &params)
{
    m_awaited = m_nextId++;
    m_answer = {};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(
        QJsonObject { { u"id"_s, m_awaited }, { u"method"_s, method },
            { u"params"_s, params } }).toJson(QJsonDocument::Compact)));
    waitFor([this] { return !m_answer.isEmpty(); }, std::chrono::seconds(30));
    return m_answer;
}

bool DevToolsPage::navigate(const QString &url)
{
    return !call(u"Page.navigate"_s, { { u"url"_s, url } }).contains(u"error"_s);
}

QJsonValue DevToolsPage::evaluate(const QString &expression)
{
    const QJsonObject answer = call(u"Runtime.evaluate"_s,
        { { u"expression"_s, expression }, { u"returnByValue"_s, true },
            { u"awaitPromise"_s, true } });
    const QJsonObject result = answer[u"result"_s].toObject();
    if (result.contains(u"exceptionDetails"_s))
        return QJsonValue(QJsonValue::Undefined);
    return result[u"result"_s][u"value"_s];
}

bool DevToolsPage::waitUntil(const QString &expression, std::chrono::milliseconds limit)
{
    return waitFor([&] { return evaluate(expression).toBool(); }, limit);
}

} // namespace korvel::test
