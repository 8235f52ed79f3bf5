#pragma once
// Which commands the operator may use, when a row may be dragged, and when a drive panel offers
// its pop-up: small functions of the model, called from the event handlers.

#include <cstdint>

#include "inventory/model.h"

namespace vintrel::mainwindow {

// Mouse button state bits.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;

// The selection change: drive buttons first, then export and import (menu item before button).
void ApplySelectionRules(inventory::MainModel& model, int16_t driveCount);
// Makes every selection change of the model's list run the rules.
void InstallSelectionRules(inventory::MainModel& model, const int16_t& driveCount);

// Whether a mouse move over the list with `buttons` held starts a drag of the selected row.
bool CanStartDrag(const inventory::MainModel& model, int buttons);
// Whether a button press on drive panel n opens the pop-up menu.
bool OpensPopup(const inventory::MainModel& model, int drive, int button);

}  // namespace vintrel::mainwindow
