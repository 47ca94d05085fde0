#pragma once

#include <string>

class FileStreamer;
class MainLoop;

// The viewer's control surface at the left edge, rebuilt every frame: source mode and
// dataset loading, playback, the rendering technique and its settings, and the timings.
// Its state lives in the main loop; this class only draws and applies it.
class SettingsWindow {
public:
    void build(MainLoop& loop, int framebufferHeight);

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
    // Per camera: shown or hidden, its serial number and colour mode, how far its shown
    // frame lies from the play position, why it is missing, and a view from its pose.
    void camerasSection(MainLoop& loop);
};
