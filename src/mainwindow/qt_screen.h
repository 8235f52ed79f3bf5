#pragma once
// The Qt side of the message-box function and of the pointer state.

#include <QMessageBox>
#include <memory>
#include <string>

namespace vintrel::mainwindow {

// The box for a message style (16, 48, 64, 33, 65, 0), not yet shown. "\r\n" in the text is a
// line break; the text is never read as markup.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, int style,
                                            const std::string& title, QWidget* parent = nullptr);
// The answer for the button the operator chose: 1 OK, 2 Cancel (also Escape on an OK/Cancel box).
int AnswerFor(QMessageBox& box);

// The screen's pointer as Qt's override cursor: the hourglass replaces any override cursor, the
// default removes every one, so the state is never stacked.
void ApplyPointer(bool hourglass);

// Installs both handlers for the application's lifetime; boxes are owned by the active window.
void InstallQtScreenHandlers();

}  // namespace vintrel::mainwindow
