#pragma once

#include <vector>

class MainLoop;

// One line of the key help: the keys and what they do.
struct KeyBinding {
    const char* keys;
    const char* action;
};

// The viewer's keyboard: playback, stepping, loop, technique, start view, the filter panel,
// saving the point cloud and a screenshot, and the help overlay. No key acts while a text field has the keyboard;
// besides F, none acts while a popup (the file dialog, an open combo) has it either. The arrows
// and Home rest while the time slider is held.
class ViewerKeys {
public:
    bool helpOpen = false;

    // Every key the viewer answers, as the help overlay lists them.
    static const std::vector<KeyBinding>& bindings();

    // Acts on this frame's key presses; inside the GUI frame, after the settings window.
    void handle(MainLoop& loop);
    // The help overlay over the 3D view (x, width: the view's columns), while `helpOpen`.
    void drawHelp(float viewX, float viewWidth, float height);
};
