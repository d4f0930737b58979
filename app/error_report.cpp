// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/error_report.h"

#include "app/qt_text.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <exception>
#include <utility>

namespace kestrova {

namespace {

ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

// The report that is open, and what came while it was.
struct OpenReport {
    bool open = false;
    QPointer<QMessageBox> box;
    QStringList texts;  // every text, the first one included
};

OpenReport& Open() {
    static OpenReport report;
    return report;
}

constexpr qsizetype kKeptTexts = 50;

void ShowMessageBox(const QString& caption, const QString& text) {
    // No parent: the main window is often hidden in the tray.
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    Open().box = &box;
    box.exec();
}

void AddToOpenBox(const QString& text) {
    OpenReport& report = Open();
    report.texts << text;
    if (report.texts.size() > kKeptTexts) report.texts.remove(1, report.texts.size() - kKeptTexts);
    if (report.box == nullptr) return;
    const qsizetype more = report.texts.size() - 1;
    report.box->setText(text);
    report.box->setInformativeText(QStringLiteral("%1 more error(s) came while this message was open; the "
                                                  "newest is shown, earlier ones are in the details.")
                                       .arg(more));
    report.box->setDetailedText(report.texts.join(u'\n'));
}

}  // namespace

QString ApplicationTitle(const QString& executable_path) {
    QString name = QFileInfo(executable_path).fileName();
    const qsizetype stop = name.indexOf(u'.');
    if (stop >= 0) name.truncate(stop);
    // The first character stays as it is; the rest is lower-cased.
    return name.left(1) + QString::fromStdString(LowerAscii(name.mid(1).toStdString()));
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

QString ErrorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

ErrorSink SetErrorSink(ErrorSink sink) { return std::exchange(Sink(), std::move(sink)); }

void ReportError(const QString& message) {
    const QString text = ErrorReportText(message);
    OpenReport& report = Open();
    if (report.open) {
        AddToOpenBox(text);
        return;
    }
    report.open = true;
    report.texts = QStringList{text};
    const auto closed = qScopeGuard([&report] {
        report.open = false;
        report.box = nullptr;
        report.texts.clear();
    });
    if (Sink()) {
        Sink()(ApplicationTitle(), text);
    } else {
        ShowMessageBox(ApplicationTitle(), text);
    }
}

bool ErrorReportOpen() { return Open().open; }

QString CurrentErrorText() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        return ToQt(error.what());  // a path in it may be Latin-1
    } catch (...) {
        return QStringLiteral("Unexpected error");
    }
}

void ReportCurrentException() noexcept {
    const QString text = CurrentErrorText();
    try {
        ReportError(text);
    } catch (...) {
        // Nothing is left to tell it with; the program goes on.
    }
}

}  // namespace kestrova
