/*
 * Takes write access to a folder away at construction and gives it back in release(), which the
 * destructor calls too. The effective user decides the way, and a flag for each way records
 * whether it worked, so release() undoes only what was done.
 */
#include "read_only_folder.h"

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

namespace korvel::test {

namespace {

// The bind mount takes the folder's own flags; only a remount of it can make it read-only.
bool mountReadOnly(const QByteArray &path)
{
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        return true;
    ::umount2(path.constData(), MNT_DETACH);
    return false;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &folder) : m_folder(folder)
{
    if (::geteuid() == 0) {
        m_mounted = mountReadOnly(QFile::encodeName(folder));
        return;
    }
    m_unwritable = QFile::setPermissions(folder,
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    release();
}

void ReadOnlyFolder::release()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    if (m_unwritable)
        QFile::setPermissions(
            m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Cleared so that the destructor, after an early release(), does not unmount or change
    // permissions a second time.
    m_mounted = false;
    m_unwritable = false;
}

} // namespace korvel::test
