/*
 * Words a run's counts as a progress line and a closing summary, and keeps the progress line in
 * one place on standard error. Once update has drawn it, clear wipes it or breakLine leaves it
 * standing, so that other text starts on a line of its own.
 */
#include "cli/progress_line.h"

#include "cli/console.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

// 75 gives 1:15 and 3725 gives 1:02:05.
QString clock(qint64 seconds)
{
    if (seconds >= 3600)
        return u"%1:%2:%3"_s.arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
            .arg(seconds % 60, 2, 10, QChar(u'0'));
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString progressLine(const ProgressCounts &counts)
{
    // Division rounds down, so 199 of 200 shows 99%; an empty run counts as complete.
    const qint64 percent = counts.total > 0 ? counts.done * 100 / counts.total : 100;
    QString line = u"%1%  %2/%3  working %4"_s.arg(percent, 3)
                       .arg(counts.done)
                       .arg(counts.total)
                       .arg(counts.working);
    const double seconds = double(counts.elapsed.count()) / 1000.0;
    // Without a finished check the rate would be zero and the time left a division by zero. 50 of
    // 200 in 10 seconds gives 5/s and 0:30 left.
    if (counts.done > 0 && seconds > 0) {
        const double rate = double(counts.done) / seconds;
        const auto left = qint64(double(counts.total - counts.done) / rate + 0.5);
        line += u"  %1/s  left %2"_s.arg(qint64(rate + 0.5)).arg(clock(left));
    }
    return line;
}

QString summaryLine(const ProgressCounts &counts)
{
    const qint64 seconds = (counts.elapsed.count() + 500) / 1000;
    return u"checked %1 of %2: %3 working, %4 failed in %5"_s.arg(counts.done)
        .arg(counts.total)
        .arg(counts.working)
        .arg(counts.done - counts.working)
        .arg(clock(seconds));
}

ProgressCounts progressCounts(const RunCounts &run, std::chrono::milliseconds elapsed)
{
    return { run.finished, run.entries, run.working, elapsed };
}

void ProgressDisplay::update(const RunCounts &run, std::chrono::milliseconds elapsed)
{
    // The erase sequence removes what a longer previous line left behind.
    printText(stderr, u"\r"_s + progressLine(progressCounts(run, elapsed)) + u"\x1b[K"_s);
    m_shown = true;
}

void ProgressDisplay::clear()
{
    if (m_shown)
        printText(stderr, u"\r\x1b[K"_s);
    m_shown = false;
}

void ProgressDisplay::breakLine()
{
    if (m_shown)
        printText(stderr, u"\n"_s);
    m_shown = false;
}

} // namespace korvel::cli
