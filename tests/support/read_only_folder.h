#pragma once

#include <QString>

namespace korvel::test {

// A folder that this process and its children cannot write to, for as long as the object lives.
// Root writes whatever the permissions say, so for root the folder is bind-mounted read-only
// onto itself; for anyone else it loses its write permission.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // False when neither way was allowed here (root without the right to mount).
    bool ready() const { return m_mounted || m_unwritable; }
    // Writable again before the object goes.
    void release();

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_unwritable = false;
};

} // namespace korvel::test
