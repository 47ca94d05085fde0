/*
 * Saves what the viewer shows, either as a PLY point cloud or as a PNG of the 3D view, and tells
 * the user how it went. The point cloud is written straight from the button, while a screenshot
 * only raises a flag that captureIfRequested answers when the frame reaches its drawing. Both ways
 * share folder, frameOf and freshName for the file's path and end in report.
 */
#include "app/ExportSection.h"

#include "app/MainLoop.h"
#include "gl/ConsoleLine.h"
#include "gl/GL.h"
#include "source/AzureKinectMKVStreamer.h"
#include "source/DatasetConfiguration.h"
#include "source/FusedPointCloud.h"
#include "source/PngWriter.h"
#include "source/ReplacingFile.h"
#include "ui/FileBrowser.h"

#include <imgui.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

// Camera 0's frame index of a set: its own cloud's, or the play position's while camera 0
// is hidden.
long frameOf(const PointCloudSet& set, const MainLoop& loop)
{
    if (!set.empty() && set[0] && set[0]->frameIndex >= 0)
        return set[0]->frameIndex;
    // The cast gives null for another kind of source or for none; the result is then -1, which
    // freshName turns into "view".
    if (auto* mkv = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get()); mkv && !mkv->streams.empty())
        return mkv->streams[0]->currentIndex.load(std::memory_order_relaxed);
    return -1;
}

} // namespace

// Defined here, where FileBrowser is a complete type: the header only declares it, and the
// unique_ptr needs the whole class to delete it.
ExportSection::ExportSection() = default;
ExportSection::~ExportSection() = default;

std::filesystem::path ExportSection::folder(const MainLoop& loop) const
{
    if (!chosenFolder.empty())
        return chosenFolder;
    if (!loop.datasetConfigPath.empty())
        return DatasetConfiguration::directoryOf(loop.datasetConfigPath);
    // If the working folder cannot be found this gives an empty path, and the file name is then
    // relative.
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path ExportSection::freshName(const std::filesystem::path& dir, long frame,
                                               const std::string& extension)
{
    char stem[32];
    if (frame >= 0)
        std::snprintf(stem, sizeof stem, "frame_%06ld", frame);
    else
        std::snprintf(stem, sizeof stem, "view");
    std::filesystem::path path = dir / (std::string(stem) + extension);
    std::error_code ec;
    // The first copy gets no number, so counting starts at 2: with frame_000123.ply present the
    // next is frame_000123_2.ply. An error while looking counts as a free name and ends the
    // search.
    for (int n = 2; std::filesystem::exists(path, ec) && n < 10000; ++n)
        path = dir / (std::string(stem) + "_" + std::to_string(n) + extension);
    return path;
}

void ExportSection::report(const std::string& text, bool failed)
{
    lastResult = text;
    lastFailed = failed;
    ConsoleLine(failed ? std::cerr : std::cout) << text;
}

void ExportSection::savePointCloud(MainLoop& loop)
{
    // What the renderer was last given: the cameras shown (in their own colours, not the
    // tint's), after the filters.
    const PointCloudSet set = loop.cameraSelection.withoutHidden(loop.publishedSnapshot());
    // The set is a copy that shares its clouds, so fusing and writing hold no lock and the
    // processing thread can publish meanwhile.
    const FusedPointCloud fused(set);
    if (fused.size() == 0) {
        report("Nothing to save: no point cloud is shown", true);
        return;
    }
    const std::string path = freshName(folder(loop), frameOf(set, loop), ".ply").string();
    std::string error;
    if (fused.writePly(path, false, error))
        report("Saved " + path + " (" + std::to_string(fused.size()) + " points)", false);
    else
        report("Could not save the point cloud: " + error, true);
}

void ExportSection::captureIfRequested(MainLoop& loop, int width, int height)
{
    // With a framebuffer of no size, as in a minimised window, the request stays pending until a
    // frame has one.
    if (!screenshotRequested || width <= 0 || height <= 0)
        return;
    // Cleared before the work, so a failed save is reported once and not tried again in the next
    // frame.
    screenshotRequested = false;
    // The 3D view alone, drawn once more over the whole framebuffer; the frame then clears
    // and draws its own view as usual.
    Renderer::prepareView(0, 0, width, height);
    // The aspect ratio is the whole framebuffer's, not that of the narrower view beside the
    // settings, so the picture is not stretched.
    const Mat4 projection = OrbitCamera::projectionMatrix(float(width) / float(height));
    const Mat4 view = loop.camera.viewMatrix();
    if (loop.currentRenderer)
        loop.currentRenderer->render(projection, view);
    loop.drawOverlays(projection, view);
    glFinish();
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    // Rows are packed without padding to match the buffer. With GL's default alignment of 4, a
    // width of 101 would take 304 bytes a row instead of 303 and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());

    const std::string path = freshName(folder(loop), frameOf(loop.publishedSnapshot(), loop), ".png").string();
    ReplacingFile file(path);
    std::string error;
    // The picture is written under a temporary name and committed only once the writer has
    // succeeded.
    if (!PngWriter::writeRgb(file.temporaryPath(), pixels.data(), width, height, &error, true))
        report("Could not save the screenshot: " + file.underFinalName(error), true);
    else if (!file.commit(error))
        report("Could not save the screenshot: " + error, true);
    else
        report("Saved " + path + " (" + std::to_string(width) + " x " + std::to_string(height) + ")", false);
}

void ExportSection::build(MainLoop& loop)
{
    if (!folderDialog) {
        folderDialog = std::make_unique<FileBrowser>(FileBrowser::DirectoryMode | FileBrowser::HideFiles, folder(loop));
        folderDialog->setTitle("Select the folder to save point clouds and screenshots in:");
        folderDialog->width = 1060;
        folderDialog->height = 620;
    }
    if (loop.settingsWindow.sections.header("Export")) {
        ImGui::TextWrapped("Folder: %s", folder(loop).string().c_str());
        if (ImGui::Button("Choose Folder")) {
            // Set at each opening, because the default folder changes with the dataset.
            folderDialog->setDirectory(folder(loop));
            folderDialog->open();
        }
        if (ImGui::Button("Save Point Cloud"))
            savePointCloud(loop);
        ImGui::SameLine();
        if (ImGui::Button("Save Screenshot"))
            requestScreenshot();
        if (!lastResult.empty()) {
            if (lastFailed)
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
            // Passed as an argument and not as the format, since a path may contain percent signs.
            ImGui::TextWrapped("%s", lastResult.c_str());
            if (lastFailed)
                ImGui::PopStyleColor();
        }
        ImGui::Separator();
    }
    // Outside the section's header, so an open dialog stays on screen when the section is folded.
    folderDialog->display();
    if (folderDialog->isConfirmed()) {
        chosenFolder = folderDialog->selectedPath();
        folderDialog->clearSelection();
    }
}
