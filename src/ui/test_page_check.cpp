#include "ui/test_page_check.h"

#include "engine/test_page_reach.h"
#include "location/endpoint.h"
#include "location/host_name.h"

#include <QMetaObject>

#include <memory>

namespace korvel {

TestPageCheck::TestPageCheck(QObject *parent) : QObject(parent) { }

TestPageCheck::~TestPageCheck()
{
    abort();
}

std::optional<QByteArray> TestPageCheck::pageOf(const RunConfig &config)
{
    if (config.testUrl.isEmpty() && !config.testServer.isEmpty()
        && !isValidServerName(config.testServer))
        return std::nullopt;
    // The run would refuse to start with an HTTPS test server that names no server.
    const std::optional<QUrl> page = testPageUrlOf(effectiveTestUrl(config));
    if (!page || !isValidServerName(config.httpsTestServer))
        return std::nullopt;
    return page->toEncoded(QUrl::FullyEncoded);
}

void TestPageCheck::start(const QByteArray &url, std::chrono::milliseconds timeout)
{
    abort();
    m_abort.reset();
    m_busy = true;
    const quint64 request = ++m_request;
    m_worker = std::thread([this, url, timeout, request] {
        auto reach = std::make_shared<TestPageReach>(askTestPageDirectly(url, timeout, &m_abort));
        QMetaObject::invokeMethod(
            this,
            [this, request, reach] {
                if (request != m_request || !m_busy)
                    return;
                joinWorker();
                m_busy = false;
                Q_EMIT finished(reach->reached, reach->why);
            },
            Qt::QueuedConnection);
    });
}

void TestPageCheck::abort()
{
    ++m_request;
    m_busy = false;
    m_abort.trigger();
    joinWorker();
}

void TestPageCheck::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

} // namespace korvel
