#pragma once

// Ctrl-C (SIGINT) or SIGTERM sent to a command-line tool that works through a range: the first
// one is only noted, so that the tool finishes the frame at hand, leaves no file half written
// and says what it wrote; a second one ends the process at once, as it would have without this.
class InterruptRequest {
public:
    // Catches both signals from now on.
    static void install();
    // Whether one came; safe from any thread.
    static bool requested();
    // The signal's number, 0 while none came.
    static int signalNumber();
    // The exit status a shell gives a program that signal ended: 128 + its number.
    static int exitStatus() { return 128 + signalNumber(); }
};
