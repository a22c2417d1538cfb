/*
 * Sets up the shared message dialog with "ok" and blue buttons.
 */
#include "zoalertdialog.h"

#include "zodialoglook.h"

ZoAlertDialog::ZoAlertDialog(QWidget *parent)
    : ZoMessageDialog(parent, "ok", ZoDialogLook::blueButtonSheet, true) {}
