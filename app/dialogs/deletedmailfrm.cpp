// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/deletedmailfrm.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/error_report.h"
#include "app/gui_style.h"
#include "app/qt_text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

// Whole seconds only, shown in the system locale's short date and time form.
QString ShownTime(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

// A file name made of the subject, without characters file systems or
// file dialogs stumble over.
QString SuggestedName(const QString& subject) {
    // At most 60 characters are used. Any character other than a letter, digit, blank, '-' or '_'
    // becomes '_', so "Re: Bill/May" gives "Re_ Bill_May.eml".
    QString name;
    for (const QChar c : subject.left(60)) {
        name += c.isLetterOrNumber() || c == ' ' || c == '-' || c == '_' ? c : QChar('_');
    }
    name = name.trimmed();
    // A subject that is empty or only blanks gives "message.eml".
    return (name.isEmpty() ? QStringLiteral("message") : name) + QStringLiteral(".eml");
}

QPushButton* Button(QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // In a QDialog, push buttons are auto-default unless told otherwise; turning that off means
    // Enter never presses the focused button, such as Remove.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// --- the model -------------------------------------------------------------

void DeletedMailModel::setCopies(std::vector<QuarantinedCopy> copies, const Decoder& decode) {
    // Without a decoder, sender and subject show as stored.
    const auto shown = [&](const std::string& raw) { return ToQt(decode ? decode(raw) : raw); };
    const QLocale locale = QLocale::system();
    // A reset, because any row may change; views drop their selection, which refresh then
    // restores.
    beginResetModel();
    rows_.clear();
    rows_.reserve(copies.size());
    for (QuarantinedCopy& copy : copies) {
        // The copy is moved in, and its shown texts are made once here so that data() does no
        // formatting while the table scrolls.
        Row row{std::move(copy), {}, {}, {}, {}};
        row.deleted = ShownTime(row.copy.deleted);
        row.from = shown(row.copy.from);
        row.subject = shown(row.copy.subject);
        row.size = locale.formattedDataSize(static_cast<qint64>(row.copy.size));
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

const QuarantinedCopy* DeletedMailModel::copyAt(int row) const {
    // Any row out of range, including -1 for no selection, gives nullptr, so callers can pass
    // selectedRow() straight in.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)].copy;
}

int DeletedMailModel::rowOf(const std::string& name) const {
    // A mail program that marks a copy puts its flags after the name.
    const auto base = [](std::string_view text) { return text.substr(0, text.find(':')); };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (base(rows_[i].copy.name) == base(name)) return static_cast<int>(i);
    }
    return -1;
}

int DeletedMailModel::rowCount(const QModelIndex& parent) const {
    // A flat table: an item has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeletedMailModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant DeletedMailModel::data(const QModelIndex& index, int role) const {
    const QuarantinedCopy* copy = copyAt(index.row());
    if (copy == nullptr) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // Sizes are right-aligned so their digits line up.
    if (role == Qt::TextAlignmentRole && index.column() == Size) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The tooltip repeats the cell, so a cut-off text can be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case Deleted: return row.deleted;
        case From: return row.from;
        case Subject: return row.subject;
        case Size: return row.size;
        // The reason is converted on each call, unlike the cached columns.
        case Reason: return ToQt(copy->reason);
        default: return {};
    }
}

QVariant DeletedMailModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has titles; the vertical one is hidden.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Deleted: return QStringLiteral("Deleted");
        case From: return QStringLiteral("From");
        case Subject: return QStringLiteral("Subject");
        case Size: return QStringLiteral("Size");
        case Reason: return QStringLiteral("Reason");
        default: return {};
    }
}

// --- the window ------------------------------------------------------------

Tdeletedmailform::Tdeletedmailform(QWidget* parent, std::string folder)
    : QDialog(parent), quarantine_(std::move(folder)), model_(new DeletedMailModel(this)) {
    setObjectName(QStringLiteral("deletedmailform"));
    setWindowTitle(QStringLiteral("Deleted Mail"));
    setFont(FormFont());
    setModal(false);
    setSizeGripEnabled(true);
    resize(Dpi(900), Dpi(420));

    // These defaults use the desktop's handler and a file dialog; the members are public, so other
    // code can replace them.
    openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    askSaveName = [](QWidget* owner, const QString& suggested) {
        QFileDialog dialog(owner, QStringLiteral("Save As"), suggested,
                           QStringLiteral("Message files (*.eml);;All files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Added before the dialog asks about replacing a file, not after.
        dialog.setDefaultSuffix(QStringLiteral("eml"));
        // No chosen file gives an empty string, which SaveAsClick treats as a cancel.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    copies = new QTableView(this);
    copies->setObjectName(QStringLiteral("copies"));
    copies->setAccessibleName(QStringLiteral("Deleted mail"));
    copies->setModel(model_);
    copies->setSelectionBehavior(QAbstractItemView::SelectRows);
    copies->setSelectionMode(QAbstractItemView::SingleSelection);
    copies->setEditTriggers(QAbstractItemView::NoEditTriggers);
    copies->setWordWrap(false);
    copies->verticalHeader()->hide();
    // Rows of one height, so thousands of copies scroll without measuring each.
    copies->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font height plus 6 scaled pixels.
    copies->verticalHeader()->setDefaultSectionSize(copies->fontMetrics().height() + Dpi(6));
    copies->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for a date and a size in this locale's form.
    const auto width_of = [this](const QString& sample) {
        return copies->fontMetrics().horizontalAdvance(sample) + Dpi(16);
    };
    // The width is measured on the current time formatted as the rows will show it.
    copies->setColumnWidth(DeletedMailModel::Deleted, width_of(ShownTime(std::chrono::system_clock::now())));
    copies->setColumnWidth(DeletedMailModel::From, Dpi(220));
    copies->setColumnWidth(DeletedMailModel::Subject, Dpi(260));
    // A sample just under a megabyte, formatted in this locale.
    copies->setColumnWidth(DeletedMailModel::Size, width_of(QLocale::system().formattedDataSize(999 * 1024)));

    status = new QLabel(this);
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);

    OpenBtn = Button(this, "Open", "OpenBtn");
    SaveAsBtn = Button(this, "Save As...", "SaveAsBtn");
    TrustSenderBtn = Button(this, "Trust Sender", "TrustSenderBtn");
    RemoveBtn = Button(this, "Remove", "RemoveBtn");
    CloseBtn = Button(this, "Close", "CloseBtn");

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {OpenBtn, SaveAsBtn, TrustSenderBtn, RemoveBtn}) buttons->addWidget(button);
    buttons->addStretch();
    // The stretch sets Close apart on the right.
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(copies, 1);
    layout->addWidget(status);
    layout->addLayout(buttons);

    const auto guarded = [this](void (Tdeletedmailform::*action)()) {
        // Every action goes through Guarded, like the timer and showEvent refreshes; the actions
        // throw InOutError on failure.
        return [this, action] { Guarded([&] { (this->*action)(); }); };
    };
    connect(OpenBtn, &QPushButton::clicked, this, guarded(&Tdeletedmailform::OpenClick));
    connect(SaveAsBtn, &QPushButton::clicked, this, guarded(&Tdeletedmailform::SaveAsClick));
    connect(TrustSenderBtn, &QPushButton::clicked, this, guarded(&Tdeletedmailform::TrustSenderClick));
    connect(RemoveBtn, &QPushButton::clicked, this, guarded(&Tdeletedmailform::RemoveClick));
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(copies, &QTableView::doubleClicked, this, guarded(&Tdeletedmailform::OpenClick));
    // The selection model exists only after setModel, so this connect must come after it.
    connect(copies->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Tdeletedmailform::updateButtons);

    // While shown, the list follows copies that a filter run keeps or a
    // mail program moves.
    watcher_ = new QFileSystemWatcher(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    // Each directoryChanged restarts the single-shot timer, so a burst of changes gives one
    // refresh 200 ms after the last one.
    settle_->setInterval(200);
    connect(settle_, &QTimer::timeout, this, [this] { Guarded([this] { refresh(); }); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    // No row is selected yet, so the buttons start disabled.
    updateButtons();
}

void Tdeletedmailform::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing reads the folder again. isVisible is already true here, so the refresh's
    // watchFolders adds the watches.
    Guarded([this] { refresh(); });
}

void Tdeletedmailform::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A pending refresh is dropped and every watch removed, so a hidden window neither reads nor
    // watches the folder.
    settle_->stop();
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
}

void Tdeletedmailform::watchFolders() {
    // A refresh while hidden adds no watches.
    if (!isVisible()) return;
    QStringList missing;
    // Only the Maildir's new and cur folders are watched. A missing folder is skipped and tried
    // again on the next refresh, so one made later is picked up.
    for (const char* sub : {"/new", "/cur"}) {
        const QString path = ToQt(quarantine_.folder() + sub);
        if (!watcher_->directories().contains(path) && QFileInfo(path).isDir()) missing << path;
    }
    if (!missing.isEmpty()) watcher_->addPaths(missing);
}

void Tdeletedmailform::refresh() {
    // The name and row are taken before setCopies replaces the rows, which would leave selected
    // dangling and clear the selection.
    const QuarantinedCopy* selected = selectedCopy();
    const std::string name = selected != nullptr ? selected->name : std::string();
    const int row = selectedRow();
    model_->setCopies(quarantine_.List(), decode);
    if (!name.empty()) {
        // The same copy, or the one that took its place.
        const int found = model_->rowOf(name);
        // If the copy has gone, the selection stays at the same position, or moves to the last row
        // when the list got shorter. Row 5 of a list now 3 long gives row 2, and an empty list
        // gives -1, which clears the selection. With nothing selected before, nothing is selected
        // after.
        selectRow(found >= 0 ? found : std::min(row, model_->rowCount({}) - 1));
    }
    watchFolders();
    const int count = model_->rowCount({});
    // One copy takes the singular.
    status->setText(count == 1 ? QStringLiteral("1 deleted message kept.")
                               : QStringLiteral("%1 deleted messages kept.").arg(count));
    updateButtons();
}

int Tdeletedmailform::selectedRow() const {
    const QModelIndexList rows = copies->selectionModel()->selectedRows();
    // Single selection means at most one row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void Tdeletedmailform::selectRow(int row) {
    if (row < 0) {
        copies->clearSelection();
        return;
    }
    copies->selectRow(row);
    // The selected row is scrolled into view, so a restored selection can be seen.
    copies->scrollTo(model_->index(row, 0));
}

const QuarantinedCopy* Tdeletedmailform::selectedCopy() const { return model_->copyAt(selectedRow()); }

void Tdeletedmailform::updateButtons() {
    const QuarantinedCopy* copy = selectedCopy();
    for (QPushButton* button : {OpenBtn, SaveAsBtn, RemoveBtn}) button->setEnabled(copy != nullptr);
    // Trusting needs an address taken from the From text.
    TrustSenderBtn->setEnabled(copy != nullptr && !SenderAddress(copy->from).empty());
}

void Tdeletedmailform::OpenClick() {
    const QuarantinedCopy* copy = selectedCopy();
    if (copy == nullptr) return;
    // The path is copied because refresh replaces the rows, and copy with them.
    const QString path = ToQt(copy->path);
    const std::string kept = copy->path;
    if (!QFileInfo::exists(path)) {
        // The list is brought up to date before the error is shown; kept was taken first because
        // refresh frees copy.
        refresh();
        throw InOutError("The message is no longer kept: " + kept);
    }
    if (!openFile(path)) throw InOutError("No program on this desktop opened the message " + kept);
}

void Tdeletedmailform::SaveAsClick() {
    const QuarantinedCopy* copy = selectedCopy();
    if (copy == nullptr) return;
    // The modal dialog below runs an event loop in which the watcher can refresh and free copy, so
    // the path is copied first.
    const std::string source = copy->path;
    // The suggestion uses the subject as shown, which is decoded when a decoder is set.
    const QString suggested = QDir::home().filePath(SuggestedName(model_->data(
        model_->index(selectedRow(), DeletedMailModel::Subject), Qt::DisplayRole).toString()));
    QString target = askSaveName(this, suggested);
    if (target.isEmpty()) return;
    // A replaced askSaveName may return a name without the suffix, so "notes" becomes "notes.eml".
    if (QFileInfo(target).suffix().isEmpty()) {
        target += QStringLiteral(".eml");
        // The dialog asked about the name without the suffix, if at all.
        if (QFileInfo::exists(target) &&
            QMessageBox::question(this, QStringLiteral("Save As"),
                                  QStringLiteral("%1 already exists. Replace it?").arg(target)) != QMessageBox::Yes) {
            return;
        }
    }
    // The source path is the one copied before the dialog.
    SaveCopyAs(source, FromQt(target));
    status->setText(QStringLiteral("Saved as %1.").arg(target));
}

void Tdeletedmailform::TrustSenderClick() {
    const QuarantinedCopy* copy = selectedCopy();
    // Without a hook there is nothing to add the address to.
    if (copy == nullptr || !trustSender) return;
    const std::string address = SenderAddress(copy->from);
    if (address.empty()) return;
    const std::optional<bool> added = trustSender(address);
    // No value means the hook failed and has reported it already.
    if (!added) return;
    // The copy stays where it is: trusting the sender brings nothing back.
    status->setText(*added
                        ? QStringLiteral("%1 added to the trusted senders and saved. This message stays deleted: "
                                         "Save As keeps it for your mail program.")
                              .arg(ToQt(address))
                        : QStringLiteral("%1 is already a trusted sender.").arg(ToQt(address)));
}

void Tdeletedmailform::RemoveClick() {
    const QuarantinedCopy* copy = selectedCopy();
    if (copy == nullptr) return;
    // The name is copied because refresh frees copy.
    const std::string name = copy->name;
    try {
        quarantine_.Remove(name);
    } catch (...) {
        // The error is thrown on so Guarded still reports it.
        refresh();  // the list shows the folder as it is, also then
        throw;
    }
    refresh();
}

}  // namespace kestrova
