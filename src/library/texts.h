#pragma once
// Texts of the library's start that every program shows alike, to the blank.

namespace vintrel::library {

// INITIALIZE ELEMENT STATUS failed; the error text follows on the next line.
inline constexpr const char* kInitialiseFailedText =
    "Error : Failed to correctly initialise the jukebox.";
// PREVENT MEDIUM REMOVAL failed at the start; the program goes on, the error text follows.
inline constexpr const char* kTrayLockFailedText =
    "Failed to lock tray in form_load : Program may not work as expected.";

}  // namespace vintrel::library
