/*
 * Sets up ZoMessageDialog with the "confirm" key and white button sheet.
 */
#include "zoconfirmdialog.h"

#include "zodialoglook.h"

ZoConfirmDialog::ZoConfirmDialog(QWidget *parent)
    : ZoMessageDialog(parent, "confirm", ZoDialogLook::whiteButtonSheet, false) {}
