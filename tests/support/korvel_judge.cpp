#include "korvel_judge.h"

#include "cli_runner.h"
#include "local_servers.h"

using namespace Qt::StringLiterals;

namespace korvel::test {

KorvelJudge::KorvelJudge()
{
    // Another process may take the free port first: a few tries.
    for (int attempt = 0; attempt < 3 && m_url.isEmpty(); ++attempt)
        launch();
}

KorvelJudge::~KorvelJudge()
{
    if (!m_process)
        return;
    m_process->terminate();
    m_process->waitForFinished(5000);
}

void KorvelJudge::launch()
{
    const int port = freePort();
    m_process = startCli({ u"judge"_s, u"--listen"_s, u"127.0.0.1:%1"_s.arg(port) });
    if (!m_process->waitForReadyRead(10000)) {
        m_process->kill();
        m_process->waitForFinished();
        return;
    }
    if (QString::fromUtf8(m_process->readAllStandardOutput()).contains(u"listening"_s))
        m_url = u"http://127.0.0.1:%1/judge"_s.arg(port);
}

} // namespace korvel::test
