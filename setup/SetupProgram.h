#pragma once

#include <functional>

class QWidget;

namespace gravlink::setup {

// gravconf as a program: answers -h/--help, --help-all and -v/--version
// (help and version without a display), says so and returns 1 when there
// is no display, hands Qt's own options (-platform, -reverse, -stylesheet
// FILE, ...) to Qt, names every other argument on standard error as
// ignored, and shows the setup window until it is closed.
//
// `shown`, when set, is called once from the event loop after the window has
// been shown, with the window; a driver of the program uses it to see what
// the window got and to close it. Call once per process, from main(), with
// main's argc and argv: the application object keeps them.
int runSetupProgram(int &argc, char **argv, const std::function<void(QWidget &)> &shown = {});

} // namespace gravlink::setup
