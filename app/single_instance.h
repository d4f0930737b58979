// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over between two starts of the window on one data folder: the
// first, which holds the folder's lock, listens on a local socket named
// after the folder; a later start asks it to show its window and ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QLocalServer;

namespace kestrova {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const std::string& data_dir, QObject* parent = nullptr);

    // In the user's runtime folder, derived from the data folder's
    // canonical path, so every spelling of one folder meets one name.
    [[nodiscard]] const QString& serverName() const { return name_; }

    // Asks the window that listens to show itself; true once it has the
    // request. Blocks for at most timeout_ms.
    [[nodiscard]] bool askToShow(int timeout_ms = 10000) const;

    // Only while holding the folder's lock: a name left by a crashed copy
    // is removed first. on_show runs for each request. False when the name
    // cannot be taken; the window then runs without the hand-over.
    bool listen(std::function<void()> on_show);

private:
    void serve();

    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onShow_;
};

// The socket's path for a data folder.
QString InstanceServerName(const std::string& data_dir);

}  // namespace kestrova
