#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace korvel::test {

// korvel-cli's own judge on a free port of 127.0.0.1, for as long as the object lives.
class KorvelJudge {
public:
    KorvelJudge();
    ~KorvelJudge();
    KorvelJudge(const KorvelJudge &) = delete;
    KorvelJudge &operator=(const KorvelJudge &) = delete;

    // Empty when the judge did not start.
    const QString &url() const { return m_url; }

private:
    void launch();

    std::unique_ptr<QProcess> m_process;
    QString m_url;
};

} // namespace korvel::test
