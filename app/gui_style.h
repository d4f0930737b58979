// SPDX-License-Identifier: GPL-3.0-or-later
// Sizes, fonts, icons and placement shared by the main window and the
// dialogs. Windows are laid out by Qt layouts and then fixed at the size the
// layout needs, so captions fit at any scale factor and desktop font; the
// design sizes (given at 120 dots per inch) are only the smallest size.
#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>

class QAbstractButton;
class QWidget;

namespace kestrova {

// A design length at 120 dpi in pixels of this screen.
int Dpi(int design_pixels);
QSize DpiSize(int width, int height);

QFont FormFont();        // the desktop's sans-serif font, at least 8 points
QFont FixedPitchFont();  // for the processed-mail list, the same size

// A title bar with only the close button: no minimise or maximise box.
void SetCloseButtonOnly(QWidget& window);
// A part's least size: the designed size, or more where its contents
// need more (a minimum set outright would override what they need). Call
// once its contents are in place.
void SetLeastSize(QWidget& part, QSize design);
// Fixes a window at the size its layout needs, and at least at smallest.
void FixToLayout(QWidget& window, QSize smallest = {});
void CentreOnScreen(QWidget& window);
// Names a field or list for screen readers after its caption: without the
// mnemonic's '&' and the trailing ':'.
void NameForReaders(QWidget& control, QString caption);
// A button's glyph, as large as the text beside it.
void SizeGlyphToText(QAbstractButton& button);

// The application's icon: an envelope with a stamp; the scalable drawing
// from the resources where the build has one.
QIcon AppIcon();

// What the tray icon tells: waiting for the next run, a run under way, or
// the last run failed.
enum class TrayState { Idle, Running, Failed };
QIcon TrayIconFor(TrayState state);

}  // namespace kestrova
