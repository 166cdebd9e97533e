#pragma once

#include <QString>

class QWidget;

namespace korvel {

enum class SaveAnswer { Save, Discard, Cancel };

// Tells the user something or asks a question. Behind an interface so that tests read
// the text and give the answer.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void warning(QWidget *parent, const QString &text) = 0;
    // Something the user should know that went as asked.
    virtual void information(QWidget *parent, const QString &text) = 0;
    // True when the user answers yes.
    virtual bool question(QWidget *parent, const QString &text) = 0;
    // "保存" / "不保存" / "取消"; closing the box is "取消".
    virtual SaveAnswer askSave(QWidget *parent, const QString &text) = 0;
};

class QtMessageBoxes : public MessageBoxes {
public:
    void warning(QWidget *parent, const QString &text) override;
    void information(QWidget *parent, const QString &text) override;
    bool question(QWidget *parent, const QString &text) override;
    SaveAnswer askSave(QWidget *parent, const QString &text) override;
};

} // namespace korvel
