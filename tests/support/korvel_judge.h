#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace korvel::test {

// The port a started `korvel-cli judge --listen 127.0.0.1:0` says it listens on, once it has said
// so; 0 when it did not. The system picks the port, so no other process can take it first.
int judgePortOf(QProcess &judge);

// korvel-cli's own judge on a port of 127.0.0.1 the system picks, for as long as the object lives.
class KorvelJudge {
public:
    KorvelJudge();
    ~KorvelJudge();
    KorvelJudge(const KorvelJudge &) = delete;
    KorvelJudge &operator=(const KorvelJudge &) = delete;

    // Empty when the judge did not start.
    const QString &url() const { return m_url; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_url;
};

} // namespace korvel::test
