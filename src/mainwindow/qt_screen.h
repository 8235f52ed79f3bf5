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
// Lays out a box of each kind once, off the screen, one kind a turn of the event loop: the first
// box of a kind loads its icon and its fonts, which would otherwise stall the window for a frame
// or more just as a workflow shows it (the box at the tray).
void PrepareMessageBoxes();

// The answer for the button the operator chose: 1 OK, 2 Cancel (also Escape on an OK/Cancel box).
int AnswerFor(QMessageBox& box);

// The screen's pointer as Qt's override cursor: the hourglass replaces any override cursor, the
// default removes every one, so the state is never stacked.
void ApplyPointer(bool hourglass);

// Installs both handlers for the application's lifetime; boxes are owned by the active window.
void InstallQtScreenHandlers();

}  // namespace vintrel::mainwindow
