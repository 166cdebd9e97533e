#pragma once

#include <QObject>

namespace korvel {

class ProxyTable;

// Whether the table holds rows or results that no file has since received: every change of
// the table sets it; a save, or a load into an empty table, clears it.
class UnsavedChanges : public QObject {
    Q_OBJECT

public:
    explicit UnsavedChanges(ProxyTable &table, QObject *parent = nullptr);

    bool modified() const { return m_modified; }
    void markSaved() { setModified(false); }

Q_SIGNALS:
    void modifiedChanged(bool modified);

private:
    void markModified() { setModified(true); }
    void setModified(bool modified);

    bool m_modified = false;
};

} // namespace korvel
