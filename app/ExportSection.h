#pragma once

#include <filesystem>
#include <memory>
#include <string>

class FileBrowser;
class MainLoop;

// The "Export" section of the settings window: "Save Point Cloud" writes the fused cloud of
// the set on screen (the cameras shown, after the filter panel's filters) as the export tool
// does, "Save Screenshot" the 3D view without the GUI at the framebuffer's size as PNG. Both
// go to one folder, chosen once with the file dialog (by default the dataset's), under names
// that carry camera 0's frame index; the section shows the last file written or why not.
class ExportSection {
public:
    // Empty until chosen: the dataset's folder then (the working folder without one).
    std::filesystem::path chosenFolder;
    std::string lastResult;
    bool lastFailed = false;
    bool screenshotRequested = false;

    ExportSection();
    ~ExportSection();
    ExportSection(const ExportSection&) = delete;
    ExportSection& operator=(const ExportSection&) = delete;

    // Inside the settings window.
    void build(MainLoop& loop);
    void savePointCloud(MainLoop& loop);
    // The next frame draws its 3D view once more at the framebuffer's size and saves it.
    void requestScreenshot() { screenshotRequested = true; }
    // Called by the frame before it draws the 3D view, with the GL context current.
    void captureIfRequested(MainLoop& loop, int framebufferWidth, int framebufferHeight);

    std::filesystem::path folder(const MainLoop& loop) const;
    // "frame_000123.<extension>" for frame 123 ("view.<extension>" without one), with "_2",
    // "_3", ... before the extension when the folder already holds that name.
    static std::filesystem::path freshName(const std::filesystem::path& folder, long frame,
                                           const std::string& extension);

private:
    void report(const std::string& text, bool failed);

    std::unique_ptr<FileBrowser> folderDialog;
};
