#pragma once

#include "app/SettingsSections.h"

#include <memory>
#include <string>

class FileStreamer;
class MainLoop;
class Streamer;

// The viewer's control surface at the left edge, rebuilt every frame: source mode and
// dataset loading, playback, the rendering technique and its settings, and the timings.
// Its state lives in the main loop; this class only draws and applies it.
class SettingsWindow {
public:
    // Its headers' and groups' open states, kept in the GUI layout file.
    SettingsSections sections;

    void build(MainLoop& loop, int framebufferHeight);

    // Whether the time slider "##123" is held this frame: the hand then sets the play position.
    bool positionHeld() const { return timeSliderHeld; }

    // ceil(frames * 0.058): the memory a buffered load of that many frame sets takes, GB.
    static int requiredRamGB(int maxFrames);
    // A recent dataset's name in the list: its folder's, or the file's when it is not a
    // cameraconfig.json.
    static std::string recentLabel(const std::string& configPath);

private:
    void sourceModeSection(MainLoop& loop);
    void sourceChange(MainLoop& loop);
    // The "Recent" list: the datasets opened last, reopened in the mode shown.
    void recentList(MainLoop& loop);
    // Camera 0's frame index and count and the position and duration, under the time slider.
    void takePosition(MainLoop& loop, FileStreamer& file);
    void techniqueSection(MainLoop& loop);
    void performanceSection(MainLoop& loop);
    // A row per camera: shown or hidden, a view from its pose, how far its shown frame lies
    // from the play position or why it is missing; below, in a group closed by default, each
    // camera's serial number and colour mode.
    void camerasSection(MainLoop& loop);

    bool timeSliderHeld = false;
    // The source whose time line the slider showed last frame.
    std::weak_ptr<Streamer> timeSliderSource;
};
