// Sizes, fonts and placement shared by the main window and the dialogs.
// Every size is given as designed at 120 dots per inch and scaled here.
#pragma once

#include <QFont>
#include <QIcon>
#include <QRect>

class QWidget;

namespace kestrova {

// A design length at 120 dpi in pixels of this screen.
int Dpi(int design_pixels);
QRect DpiRect(int left, int top, int width, int height);

QFont FormFont();        // the sans-serif face at about 8 points
QFont FixedPitchFont();  // for the processed-mail list

// A title bar with only the close button: no minimise or maximise box.
void SetCloseButtonOnly(QWidget& window);
// That frame, fixed in size.
void SetFixedFrame(QWidget& window, int client_width, int client_height);
void CentreOnScreen(QWidget& window);

// The application's icon: a small envelope with a stamp.
QIcon AppIcon();

}  // namespace kestrova
