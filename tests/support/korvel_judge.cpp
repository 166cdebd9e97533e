/*
 * Starts korvel-cli's judge as a child process and learns its address from what it prints. The
 * constructor asks for port 0, judgePortOf finds the chosen port in the output, and the URL is
 * built from it; the destructor ends the process.
 */
#include "korvel_judge.h"

#include "cli_runner.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace korvel::test {

int judgePortOf(QProcess &judge)
{
    static const QRegularExpression listening(u"listening on http://127\\.0\\.0\\.1:(\\d+)/"_s);
    if (!judge.waitForReadyRead(10000))
        return 0;
    const QRegularExpressionMatch match
        = listening.match(QString::fromUtf8(judge.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

KorvelJudge::KorvelJudge() : m_process(startCli({ u"judge"_s, u"--listen"_s, u"127.0.0.1:0"_s }))
{
    // A port of 0 means that no address was read, and the URL then stays empty.
    if (const int port = judgePortOf(*m_process))
        m_url = u"http://127.0.0.1:%1/judge"_s.arg(port);
}

KorvelJudge::~KorvelJudge()
{
    if (!m_process)
        return;
    // Asks the process to end and gives it five seconds to do so before the QProcess is destroyed.
    m_process->terminate();
    m_process->waitForFinished(5000);
}

} // namespace korvel::test
