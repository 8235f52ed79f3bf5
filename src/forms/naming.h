#pragma once
// How every window names its controls.

#include <QWidget>

namespace vintrel::forms {

// Object name, and the accessible name and description assistive tools find the control by.
inline void Name(QWidget* widget, const QString& objectName, const QString& accessibleName) {
  widget->setObjectName(objectName);
  widget->setAccessibleName(accessibleName);
  widget->setAccessibleDescription(objectName);
}

}  // namespace vintrel::forms
