/*
 * Runs a program as a child process for a test and gathers its exit state and output. The runCli
 * forms go through startCli, which starts the process, writes its input and closes that channel,
 * and then through finishCli, which waits, kills the process at the limit and reads both output
 * streams. A test that has to act while the process runs calls these two itself, with interrupt
 * between them if need be. The terminal form first rewrites the run as a command for script.
 */
#include "cli_runner.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace korvel::test {

namespace {

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    // A single quote cannot stand inside a single-quoted shell word, so each one ends the word,
    // adds an escaped quote and starts the word again: it's becomes 'it'\''s'.
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

} // namespace

QString korvelCliPath()
{
    return QStringLiteral(KORVEL_CLI_PATH);
}

QProcessEnvironment cliEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        env.remove(QString::fromLatin1(name));
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    return env;
}

QStringList CliResult::outLines() const
{
    QStringList lines = out.split(u'\n');
    // "a\nb\n" splits into "a", "b" and an empty string, which is dropped. Only one is, so blank
    // lines the program printed at its end stay; no output gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

std::unique_ptr<QProcess> startCli(const CliRun &run)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(run.environment);
    if (!run.workingDirectory.isEmpty())
        process->setWorkingDirectory(run.workingDirectory);
    if (run.inChild)
        process->setChildProcessModifier(run.inChild);
    process->start(run.program, run.arguments);
    EXPECT_TRUE(process->waitForStarted(10000)) << run.program.toStdString();
    // QProcess buffers the input and closes the channel once all of it is written, so the program
    // reads everything and then meets the end of its input.
    process->write(run.input);
    process->closeWriteChannel();
    return process;
}

std::unique_ptr<QProcess> startCli(const QStringList &arguments)
{
    CliRun run;
    run.arguments = arguments;
    return startCli(run);
}

bool waitForEnd(QProcess &process, std::chrono::milliseconds limit)
{
    if (process.waitForFinished(int(limit.count())))
        return true;
    // The second wait collects the killed process, so that its exit status and remaining output
    // can be read afterwards.
    process.kill();
    process.waitForFinished();
    return false;
}

CliResult finishCli(QProcess &process, std::chrono::milliseconds limit)
{
    CliResult result;
    result.finished = waitForEnd(process, limit);
    result.exitStatus = process.exitStatus();
    // QProcess gives a meaningful exit code only after a normal exit.
    result.exitCode = result.exitStatus == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

CliResult runCli(const CliRun &run)
{
    const std::unique_ptr<QProcess> process = startCli(run);
    return finishCli(*process, run.timeout);
}

CliResult runCli(const QStringList &arguments)
{
    CliRun run;
    run.arguments = arguments;
    return runCli(run);
}

CliResult runCliOnTerminal(CliRun run)
{
    QStringList words { shellQuoted(run.program) };
    for (const QString &argument : run.arguments)
        words.append(shellQuoted(argument));
    run.program = u"script"_s;
    // script hands the single string after -c to a shell, hence the quoting of each word; -e
    // passes on the program's exit code, and /dev/null takes the typescript.
    run.arguments = { u"-qec"_s, words.join(u' '), u"/dev/null"_s };
    return runCli(run);
}

void interrupt(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGINT);
}

} // namespace korvel::test
