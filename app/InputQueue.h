#pragma once

#include <cstddef>
#include <deque>

struct ImGuiIO;

// One input event of the window, as its callback saw it.
struct InputEvent {
    enum Kind { Key, Button, Char, Scroll } kind = Key;
    int code = 0;      // key code or mouse button
    bool down = false; // key or button pressed (a repeat of a held key counts as down)
    unsigned character = 0;
    float x = 0, y = 0; // the pointer when it happened
    float wheelX = 0, wheelY = 0;
    double time = 0; // seconds, on the clock the window's events are stamped with
};

// The window's input, handed to the GUI a frame at a time: the GUI samples keys and buttons
// once per frame, so a tap or click shorter than a frame would be lost. Each frame takes at
// most one change of each key and button; the events after a second change wait for the next
// frames. Double-clicks are judged by the events' own times, so they work at any frame rate.
class InputQueue {
public:
    static constexpr int keyCount = 512;
    static constexpr int buttonCount = 5;

    void push(const InputEvent& event);
    bool empty() const { return events.empty(); }
    std::size_t pending() const { return events.size(); }

    // Writes this frame's share into `io`: keys, modifiers, buttons, characters, the wheel,
    // and the pointer (where the frame's click happened, else where the next waiting event
    // happened, else `pointerX`, `pointerY`). Call between the platform's new frame and the
    // GUI's.
    void feed(ImGuiIO& io, float pointerX, float pointerY);

    bool keyDown(int key) const { return key >= 0 && key < keyCount && keys[key]; }
    bool buttonDown(int button) const { return button >= 0 && button < buttonCount && buttons[button]; }

private:
    std::deque<InputEvent> events;
    bool keys[keyCount] = {};
    bool buttons[buttonCount] = {};
    double lastPressTime[buttonCount] = {-1e9, -1e9, -1e9, -1e9, -1e9};
    float lastPressX[buttonCount] = {}, lastPressY[buttonCount] = {};
};
