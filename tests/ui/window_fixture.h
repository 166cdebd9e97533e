#pragma once

#include "settings/settings_store.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QAction;

namespace korvel {

class CheckRun;
class ProxyTable;

namespace test {

// Hands out the names a test chose, as if the user had typed them.
class ScriptedFileDialogs : public FileDialogs {
public:
    QString openFileName(QWidget *, const QString &folder) override
    {
        ++opens;
        folders.append(folder);
        return openName;
    }
    QString saveFileName(
        QWidget *, const QString &folder, QString *selectedFilter, const QString &name) override
    {
        ++saves;
        folders.append(folder);
        saveStartNames.append(name);
        saveStartFilters.append(selectedFilter ? *selectedFilter : QString());
        if (selectedFilter)
            *selectedFilter = filter;
        return saveName;
    }
    QString databaseFileName(QWidget *, const QString &current) override
    {
        databaseStarts.append(current);
        return databaseName;
    }
    QString imageFileName(QWidget *, const QString &folder, const QString &name) override
    {
        folders.append(folder);
        imageStartNames.append(name);
        return imageName;
    }
    QString listUrl(QWidget *) override
    {
        ++urlAsks;
        return urlAnswer;
    }

    QString openName;
    QString saveName;
    QString databaseName;
    QString imageName;
    QString urlAnswer;
    QString filter = proxyFileFilter();
    int opens = 0;
    int saves = 0;
    int urlAsks = 0;
    // The folder each dialog was asked to start in, in order.
    QStringList folders;
    // The name and the type entry each Save dialog started with.
    QStringList saveStartNames;
    QStringList saveStartFilters;
    // The name each picture's dialog offered.
    QStringList imageStartNames;
    // Where each choice of the location database started.
    QStringList databaseStarts;
};

// Keeps every message; answers every yes/no question with `answer` and every save-or-discard
// question with `saveAnswer`.
class RecordingMessageBoxes : public MessageBoxes {
public:
    void warning(QWidget *, const QString &text) override { warnings.append(text); }
    void information(QWidget *, const QString &text) override { informations.append(text); }
    bool question(QWidget *, const QString &text) override
    {
        questions.append(text);
        return answer;
    }
    SaveAnswer askSave(QWidget *, const QString &text) override
    {
        saveQuestions.append(text);
        return saveAnswer;
    }

    QStringList warnings;
    QStringList informations;
    QStringList questions;
    QStringList saveQuestions;
    bool answer = true;
    SaveAnswer saveAnswer = SaveAnswer::Discard;
};

// A shown main window over a settings file in a temporary folder.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window over the same settings file (the first is made by SetUp).
    void recreateWindow();
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // In a folder of its own: the window keeps its state there, beside no list a test writes.
    QString settingsPath() const { return path(QStringLiteral("settings/korvel.ini")); }

    ProxyTable &table() const;
    CheckRun &run() const;
    QString pane0() const;
    QAction *action(int command) const;
    // Triggers the command; one that starts a run returns once the run has started (or was not).
    void trigger(int command) const;
    void waitForTestPage() const;
    // Waits at most 30 s for the run that is going to end; false when it did not.
    bool runToEnd() const;
    // Triggers the command (Start, Test selected, …) and waits for the run it starts to end.
    bool runCommand(int command) const;
    // Runs fn on the modal dialog that the next trigger opens, from inside its event loop.
    void onNextModal(std::function<void(QWidget *)> fn);

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_settings;
    ScriptedFileDialogs m_dialogs;
    RecordingMessageBoxes m_messages;
    std::unique_ptr<MainFrame> m_frame;
};

} // namespace test
} // namespace korvel
