#ifndef ZODIALOGLOOK_H
#define ZODIALOGLOOK_H

#include <Qt>

class QLabel;
class QPushButton;
class QString;
class QWidget;

// The look shared by the ready-made dialogs.
namespace ZoDialogLook {

extern const char *const dialogSheet;
extern const char *const inputDialogSheet;
extern const char *const blueButtonSheet;
extern const char *const whiteButtonSheet;
extern const char *const closeNormalImage;
extern const char *const closeHoverImage;

// A 15 x 15 close button with its images.
QPushButton *makeCloseButton(QWidget *dialog);
void placeCloseButton(QPushButton *button, int dialogWidth);
// A button with the translated text of key.
QPushButton *makeButton(QWidget *dialog, const char *key, const char *sheet, int pixelSize);
// A label that shows its text as plain text (no rich text from data).
// pixelSize 0 keeps the application font.
QLabel *makeLabel(QWidget *dialog, int pixelSize, Qt::Alignment alignment, bool wordWrap);
void setLabelText(QLabel *label, const QString &text);

// Title (18 px) and text (15 px) labels of the alert and confirm dialogs.
QLabel *makeTitleLabel(QWidget *dialog);
QLabel *makeTextLabel(QWidget *dialog);
void placeMessageLabels(QLabel *title, QLabel *text, int dialogWidth);
// The two 184 x 54 buttons at the bottom of a dialog.
void placeButtonPair(QPushButton *left, QPushButton *right, int dialogHeight);

} // namespace ZoDialogLook

#endif
