// SPDX-License-Identifier: GPL-3.0-or-later
// The Deleted Mail window: the copies kept of deleted messages, newest
// first, and what the user can do with one: open it in the desktop's mail
// program, save it as a message file, trust its sender, or remove it.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/quarantine.h"

class QFileSystemWatcher;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace kestrova {

class DeletedMailModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Deleted, From, Subject, Size, Reason, ColumnCount };
    using Decoder = std::function<std::string(std::string_view)>;

    explicit DeletedMailModel(QObject* parent) : QAbstractTableModel(parent) {}

    void setCopies(std::vector<QuarantinedCopy> copies, const Decoder& decode);
    [[nodiscard]] const QuarantinedCopy* copyAt(int row) const;
    [[nodiscard]] int rowOf(const std::string& name) const;  // -1: not listed

    [[nodiscard]] int rowCount(const QModelIndex& parent) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QuarantinedCopy copy;
        QString deleted, from, subject, size;  // as shown, made once
    };
    std::vector<Row> rows_;
};

class Tdeletedmailform final : public QDialog {
    Q_OBJECT
public:
    // folder: the quarantine Maildir.
    Tdeletedmailform(QWidget* parent, std::string folder);

    // Hands a file to the desktop's mail program or viewer; false when
    // nothing took it.
    std::function<bool(const QString& path)> openFile;
    // Asks where to save; an empty answer cancels.
    std::function<QString(QWidget* parent, const QString& suggested)> askSaveName;
    // Adds an address to the trusted senders and saves them: true when
    // added, false when it was there already, nothing when it failed (the
    // failure is reported already).
    std::function<std::optional<bool>(const std::string& address)> trustSender;
    // Makes sender and subject readable; without one they show as stored.
    DeletedMailModel::Decoder decode;

    // Reads the folder again; the selected copy stays selected.
    void refresh();

    void OpenClick();
    void SaveAsClick();
    void TrustSenderClick();
    void RemoveClick();

    [[nodiscard]] DeletedMailModel* model() const { return model_; }
    [[nodiscard]] const QuarantinedCopy* selectedCopy() const;
    [[nodiscard]] const Quarantine& quarantine() const { return quarantine_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] int selectedRow() const;
    void selectRow(int row);
    void updateButtons();
    void watchFolders();

    Quarantine quarantine_;
    DeletedMailModel* model_;
    QTableView* copies = nullptr;
    QLabel* status = nullptr;
    QPushButton* OpenBtn = nullptr;
    QPushButton* SaveAsBtn = nullptr;
    QPushButton* TrustSenderBtn = nullptr;
    QPushButton* RemoveBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;  // one refresh for a burst of changes
};

}  // namespace kestrova
