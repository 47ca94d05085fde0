/*
 * Draws the settings panel anew each frame and applies what the user changes straight to the main
 * loop, the current source and the current renderer. build() runs the sections from top to bottom.
 * The source and technique combos only record a selection; sourceChange() and
 * switchTechniqueIfChanged() act on it right after their section, and they run even when its
 * header is closed. Controls for a source or renderer appear according to the object's actual
 * type, found by a cast each frame, so no pointer to either is kept between frames.
 */
#include "app/SettingsWindow.h"

#include "app/MainLoop.h"
#include "render/SimpleMeshRenderer.h"
#include "render/SplatRenderer.h"
#include "render/Veltrix.h"
#include "source/AzureKinectMKVStreamer.h"
#include "platform/k4a/RecordingModes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <iostream>

namespace {

// The position in this list is the source mode number: 0 is no source, 1 streamed, 2 buffered.
// Reordering the names would change what the comparisons with appliedSourceMode mean.
constexpr const char* sourceModeNames[] = {"- No streamer selected -", "CWIPC-SXR (Streamed)", "CWIPC-SXR (Buffered)"};

void fullWidth()
{
    // Holds for the next widget only, so it is called again before each one that should fill the
    // row.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
}

void settingsHeading()
{
    ImGui::Separator();
    ImGui::Text(" ");
    ImGui::Separator();
    ImGui::Text("Settings:");
    ImGui::Separator();
}

} // namespace

int SettingsWindow::requiredRamGB(int maxFrames)
{
    // Rounded up to whole gigabytes: 100 frames give 5.8 and show as 6, while 0 frames show as 0.
    return int(std::ceil(double(maxFrames) * 0.058));
}

void SettingsWindow::build(MainLoop& loop, int framebufferHeight)
{
    // Position and size are set again every frame, which keeps the panel at the left edge and at
    // full height when the framebuffer is resized.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(loop.settingsWidth), float(framebufferHeight)));
    ImGui::Begin("Settings", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
    // Sliders leave room for the longest label beside them; the library's default share of
    // the window's width cuts "Kernel Radius" and "Max edge length" short in this narrow one.
    const ImGuiStyle& style = ImGui::GetStyle();
    // A negative width means "up to this far from the right edge", so the sliders grow with the
    // window while the label space stays fixed.
    ImGui::PushItemWidth(
        -(ImGui::CalcTextSize("Max edge length").x + style.ItemInnerSpacing.x + style.WindowPadding.x));
    // A thinner, see-through grab keeps the value's digits readable wherever it stands.
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 6.0f);
    // A copy of the theme's colour with only its opacity changed; the theme itself stays as it is.
    ImVec4 grab = style.Colors[ImGuiCol_SliderGrab];
    grab.w = 0.55f;
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, grab);
    ImGui::Separator();
    // Cleared before the sections run, because the slider that sets it is not drawn when the
    // header is closed or the source is not a file. Without this the last value would stick.
    timeSliderHeld = false;
    if (sections.header("Source Mode"))
        sourceModeSection(loop);
    // Outside the header's condition, since it also draws the file dialog, which must stay up if
    // the section is closed meanwhile.
    sourceChange(loop);
    ImGui::Separator();
    if (sections.header("Rendering Techique"))
        techniqueSection(loop);
    // Called once techniqueSection() has returned, so its pointers to the current renderer are no
    // longer in use when a switch happens.
    loop.switchTechniqueIfChanged();
    if (sections.header("Performance"))
        performanceSection(loop);
    ImGui::Separator();
    if (sections.header("Cameras"))
        camerasSection(loop);
    ImGui::Separator();
    if (sections.header("Credits")) {
        ImGui::Text("Veltrix volumetric video viewer");
        ImGui::Text("The Veltrix developers");
        ImGui::Separator();
        ImGui::Text("Written by the Veltrix team");
    }
    ImGui::Separator();
    loop.exportSection.build(loop);
    // Each push above needs its pop before the window ends, whichever sections were open.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopItemWidth();
    ImGui::End();
}

void SettingsWindow::sourceModeSection(MainLoop& loop)
{
    ImGui::Separator();
    fullWidth();
    // Writes the choice into the loop at once; sourceChange() later compares it with the mode in
    // force.
    ImGui::Combo("##1", &loop.sourceModeSelection, sourceModeNames, 3);
    recentList(loop);
    ImGui::Separator();

    // Looked up after recentList(), which can call openDataset(). The cast gives null both without
    // a source and for one that does not play from files.
    auto* file = dynamic_cast<FileStreamer*>(loop.currentSource.get());
    if (file) {
        if (ImGui::Button("Load new Scene")) {
            loop.fileDialog->open();
            // Pauses the present dataset while another is being picked.
            file->playing = false;
        }
        ImGui::Separator();
    }
    ImGui::Text(" ");
    ImGui::Separator();
    ImGui::Text("CWIPC-SXR (Buffered) Load Settings:");
    ImGui::SliderInt("Start Frame", &bufferedStartFrame, 0, 1000, "%d");
    ImGui::SliderInt("Max Frames", &bufferedMaxFrames, 0, 1000, "%d");
    ImGui::Text("Approx. required RAM: %d GB", requiredRamGB(bufferedMaxFrames));
    settingsHeading();

    if (file) {
        // The slider edits this copy. The source's time is written only when the user moves the
        // slider, as writing it back every frame would work against playback that advances it.
        float position = file->currentTime.load(std::memory_order_relaxed);
        fullWidth();
        // A drag begun on one dataset's time line ends with that dataset (a background load
        // can end in the middle of it): it would otherwise move the next one.
        if (timeSliderSource.lock() != loop.currentSource && ImGui::GetActiveID() == ImGui::GetID("##123"))
            ImGui::ClearActiveID();
        // Remembered through a weak reference, so the panel does not keep a replaced source alive.
        timeSliderSource = loop.currentSource;
        if (ImGui::SliderFloat("##123", &position, 0.0f, file->duration(), "%.3f"))
            file->currentTime.store(position, std::memory_order_release);
        // Refers to the last widget submitted, so it has to come straight after the slider.
        timeSliderHeld = ImGui::IsItemActive();
        takePosition(loop, *file);
        if (ImGui::Button("   <   "))
            file->stepFrames(-1);
        ImGui::SameLine();
        // One button in two guises: a click takes effect now, and the other caption appears on the
        // next frame.
        if (file->playing) {
            if (ImGui::Button("Pause"))
                file->playing = false;
        } else if (ImGui::Button(" Play ")) {
            file->playing = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("   >   "))
            file->stepFrames(1);
        ImGui::Separator();
        // Offered in streamed mode only.
        if (loop.appliedSourceMode == 1) {
            bool realtime = file->realtime;
            if (ImGui::Checkbox("Realtime (Skip Frames)", &realtime))
                file->realtime = realtime;
        }
        // The checkbox needs a plain bool to edit, so the source's flag is copied out and written
        // back only on a click.
        bool looping = file->loop;
        if (ImGui::Checkbox("Loop", &looping))
            file->loop = looping;
        ImGui::Separator();
    }

    // A narrower cast than the one above: a file source of another type gets the playback controls
    // but none of the options below.
    auto* mkv = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    if (!mkv) {
        ImGui::TextWrapped("Please select \"Source\" to load a scene.");
    } else if (loop.appliedSourceMode == 1) {
        bool highRes = mkv->highResolutionEncoding;
        if (ImGui::Checkbox("High Resolution Encoding", &highRes))
            mkv->highResolutionEncoding = highRes;
    }
    if (mkv) {
        // Frames converted from now on; a buffered source keeps what it preloaded.
        bool visibleOnly = occlusionAwareColour;
        if (ImGui::Checkbox("Occlusion-Aware Colour", &visibleOnly))
            occlusionAwareColour = visibleOnly;
    }
    if (!loop.loadError.empty() || (mkv && !mkv->cameraProblems.empty())) {
        // One colour covers the load error and the camera problems. The texts go through "%s"
        // because a percent sign in a path would otherwise be read as a format.
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
        if (!loop.loadError.empty())
            ImGui::TextWrapped("%s", loop.loadError.c_str());
        // The cameras of a playing dataset that are left out, and why.
        if (mkv)
            for (const std::string& problem : mkv->cameraProblems)
                ImGui::TextWrapped("%s", problem.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Separator();
    ImGui::Text(" ");
}

void SettingsWindow::sourceChange(MainLoop& loop)
{
    if (loop.sourceModeSelection != loop.appliedSourceMode) {
        // Going back to no source needs no file, so it is applied immediately.
        if (loop.sourceModeSelection <= 0) {
            loop.setSource(nullptr);
            loop.appliedSourceMode = loop.sourceModeSelection;
        } else {
            // A mode that needs a file waits for the dialog. With mode 1 in force and 2 picked, 2
            // becomes pending and the combo returns to 1, so cancelling leaves the panel showing
            // what is really loaded.
            loop.pendingSourceMode = loop.sourceModeSelection;
            loop.sourceModeSelection = loop.appliedSourceMode;
            loop.fileDialog->open();
        }
    }
    // Drawn every frame, not just on the one that opened it; the answer arrives on some later
    // frame.
    loop.fileDialog->display();
    if (loop.fileDialog->isConfirmed()) {
        const std::string path = loop.fileDialog->selectedPath().string();
        loop.openDataset(loop.pendingSourceMode, path);
        // Cleared once the path is copied and handed over, so the same confirmation is not acted
        // on again next frame.
        loop.fileDialog->clearSelection();
    }
}

void SettingsWindow::camerasSection(MainLoop& loop)
{
    bool tint = loop.cameraSelection.tint.load(std::memory_order_relaxed);
    if (ImGui::Checkbox("tint", &tint)) {
        // Stored before applyCameraSelection(), so that call already finds the new value.
        loop.cameraSelection.tint.store(tint, std::memory_order_relaxed);
        loop.applyCameraSelection();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("each camera in its own hue, to check how well the cameras line up");
    auto* mkv = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    // Everything below reads the streams, and the play time needs stream 0 in particular.
    if (!mkv || mkv->streams.empty()) {
        ImGui::TextDisabled("no dataset");
        return;
    }
    // Playback time starts at zero, while the streams' timestamps need not. Adding camera 0's
    // first timestamp brings both onto one scale, in seconds: a first timestamp of 0.5 and a
    // position of 2.0 give 2.5, and a camera whose frame is stamped 2.51 then shows "+10.0 ms".
    const double playTime =
        mkv->streams[0]->timestamps.empty()
            ? 0.0
            : mkv->streams[0]->timestamps[0] + double(mkv->currentTime.load(std::memory_order_relaxed));
    // Fetched once, so all rows are judged by the same set of clouds.
    const PointCloudSet shown = loop.publishedSnapshot();
    const ImVec4 problemColour(1.0f, 0.45f, 0.4f, 1.0f);
    const auto hueOf = [](int camera) {
        float rgb[3];
        CameraSelection::hue(camera, rgb);
        return ImVec4(rgb[0], rgb[1], rgb[2], 1.0f);
    };
    // The table must be ended only if it was begun; the library returns false when it would not be
    // visible.
    if (ImGui::BeginTable("##cameras", 3, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("shown");
        ImGui::TableSetupColumn("view");
        ImGui::TableSetupColumn("frame", ImGuiTableColumnFlags_WidthStretch);
        for (size_t t = 0; t < mkv->streams.size(); ++t) {
            const AzureKinectMKVStream& stream = *mkv->streams[t];
            const int camera = int(t);
            // Gives each row its own ID scope; the "view" buttons share one label and would
            // otherwise be the same widget.
            ImGui::PushID(camera);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The box means "shown" while the selection stores "hidden", hence the negation here
            // and again when it is written.
            bool visible = !loop.cameraSelection.isHidden(camera);
            // The name in the camera's hue, as "tint" draws it.
            ImGui::PushStyleColor(ImGuiCol_Text, hueOf(camera));
            const std::string name = "Camera " + std::to_string(camera);
            if (ImGui::Checkbox(name.c_str(), &visible)) {
                loop.cameraSelection.setHidden(camera, !visible);
                loop.applyCameraSelection();
            }
            ImGui::PopStyleColor();
            // Still asks about the checkbox, as popping a colour submits no widget.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("show or hide camera %d: a hidden camera is neither drawn nor exported", camera);
            ImGui::TableNextColumn();
            // A camera has a pose to look from only if the published set reaches its index and
            // holds a cloud there. The length is tested first, since the set may be shorter than
            // the list of streams.
            const bool hasPose = t < shown.size() && shown[t];
            ImGui::BeginDisabled(!hasPose);
            if (ImGui::SmallButton("view"))
                loop.viewFromCamera(camera);
            ImGui::EndDisabled();
            // Without this flag a disabled button reports no hover, and the tooltip would be
            // missing just when the button is greyed out.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("look from camera %d's pose", camera);
            ImGui::TableNextColumn();
            // Read once, so the range check and the lookup below use the same value even if the
            // stream moves on in between.
            const int32_t index = stream.currentIndex.load(std::memory_order_relaxed);
            // Tested before the index, so a camera that cannot be used shows its reason and not a
            // frame offset.
            if (!stream.usable()) {
                ImGui::PushStyleColor(ImGuiCol_Text, problemColour);
                ImGui::TextWrapped("missing: %s", stream.problemText().c_str());
                ImGui::PopStyleColor();
            } else if (index >= 0 && size_t(index) < stream.timestamps.size()) {
                // How far this camera's shown frame lies from the play position.
                ImGui::Text("frame at %+.1f ms", (stream.timestamps[size_t(index)] - playTime) * 1000.0);
            } else {
                // Reached with a negative index or one beyond the timestamps.
                ImGui::TextDisabled("no frame at this time");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // A group pushes nothing onto the tree stack, so returning early leaves nothing to close.
    if (!sections.group("Serial numbers and colour modes"))
        return;
    for (size_t t = 0; t < mkv->streams.size(); ++t) {
        const AzureKinectMKVStream& stream = *mkv->streams[t];
        // Left out here because the table above already gives the reason for a missing camera.
        if (!stream.usable())
            continue;
        ImGui::TextColored(hueOf(int(t)), "%d", int(t));
        ImGui::SameLine();
        // Without a playback handle the serial stays empty and the row says "(no serial)".
        const std::string serial =
            stream.playback ? k4a_playback_get_serial_number(stream.playback.get()) : std::string();
        ImGui::Text("%s  %s %s", serial.empty() ? "(no serial)" : serial.c_str(),
                    k4a::RecordingModes::colorResolutionName(stream.recordConfiguration.color_resolution),
                    k4a::RecordingModes::colorFormatName(stream.recordConfiguration.color_format));
    }
}

void SettingsWindow::recentList(MainLoop& loop)
{
    // One line whatever it holds, so the controls below keep their places.
    const std::vector<std::string>& recent = loop.settings.recent;
    // The first entry serves as the closed combo's preview; an empty list gives an empty preview.
    const std::string newest = recent.empty() ? std::string() : recentLabel(recent.front());
    // Takes the row's full width less the label, which the library draws to the right of the box.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Recent").x -
                            ImGui::GetStyle().ItemInnerSpacing.x);
    if (!ImGui::BeginCombo("Recent", newest.c_str()))
        return;
    // A copy of the picked path, acted on after the combo has ended. Whatever openDataset() does
    // to the list then cannot disturb the loop over it or the string passed in.
    std::string chosen;
    for (size_t i = 0; i < recent.size(); ++i) {
        // Datasets in folders of the same name get equal labels; the index keeps their entries
        // distinct, and the tooltip's full path tells them apart.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(recentLabel(recent[i]).c_str()))
            chosen = recent[i];
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", recent[i].c_str());
        ImGui::PopID();
    }
    if (recent.empty())
        ImGui::TextDisabled("no dataset opened yet");
    ImGui::EndCombo();
    // Reopened in the mode shown, streamed when there is none.
    if (!chosen.empty())
        loop.openDataset(loop.appliedSourceMode > 0 ? loop.appliedSourceMode : 1, chosen);
}

std::string SettingsWindow::recentLabel(const std::string& configPath)
{
    // The dataset's folder names it; the file is nearly always cameraconfig.json.
    const std::filesystem::path path(configPath);
    const std::string folder = path.parent_path().filename().string();
    // "takes/dance/cameraconfig.json" shows as "dance" and "takes/dance/second.json" as
    // "second.json". A bare "cameraconfig.json" has no folder to name it and shows as itself.
    return path.filename() == "cameraconfig.json" && !folder.empty() ? folder : path.filename().string();
}

void SettingsWindow::takePosition(MainLoop& loop, FileStreamer& file)
{
    // Counted in camera 0's frames, which give the take its time base; shown from 1.
    if (auto* mkv = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get()); mkv && !mkv->streams.empty()) {
        const AzureKinectMKVStream& first = *mkv->streams[0];
        const int32_t index = first.currentIndex.load(std::memory_order_relaxed);
        // An index of -1, when no frame is current, shows as frame 0.
        ImGui::Text("frame %d / %d", int(index) + 1, int(first.frameCount));
        ImGui::SameLine();
    }
    // Loaded afresh, after the slider may have stored a new time, so the text follows a drag on
    // the same frame.
    ImGui::Text("%.2f / %.2f s", file.currentTime.load(std::memory_order_relaxed), file.duration());
}

void SettingsWindow::techniqueSection(MainLoop& loop)
{
    ImGui::Separator();
    fullWidth();
    // Only the selection changes here; the renderer is still the old one until build() asks for
    // the switch.
    ImGui::Combo("##2", &loop.techniqueSelection, techniqueNames.data(), int(techniqueNames.size()));
    ImGui::Separator();
    // The controls follow the renderer that exists, not the selection, which can already name
    // another technique. They edit its fields in place, so there is no separate step to apply
    // them.
    if (auto* splats = dynamic_cast<SplatRenderer*>(loop.currentRenderer.get())) {
        ImGui::TextWrapped("Rendering the point cloud using uniform sized splats.");
        settingsHeading();
        ImGui::SliderFloat("Point Size", &splats->pointSize, 1.0f, 8.0f, "%.3f");
        ImGui::Checkbox("Discard Black Pixels", &splats->discardBlackPixels);
    }
    if (auto* mesh = dynamic_cast<SimpleMeshRenderer*>(loop.currentRenderer.get())) {
        ImGui::TextWrapped(
            "Render the ordered pointcloud by generating a mesh for each depth image, with vertices at the "
            "coordinates of each pixel. Triangles of edges that are too large are removed to avoid a "
            "surface between foreground and background.");
        settingsHeading();
        ImGui::SliderFloat("Max edge length", &mesh->maxEdgeLength, 0.0f, 0.2f, "%.3f");
        ImGui::Checkbox("Discard Black Pixels", &mesh->discardBlackPixels);
    }
    if (auto* veltrix = dynamic_cast<Veltrix*>(loop.currentRenderer.get())) {
        ImGui::TextWrapped(
            "Repairs, clips and smooths each camera's depth grid on the GPU, meshes every camera into its "
            "own buffers and blends the cameras per pixel by how well each one sees the surface.");
        // The reference lives only inside this condition; no line is drawn when there is no
        // problem to report.
        if (const std::string& problem = veltrix->framebufferProblem(); !problem.empty())
            ImGui::TextWrapped("%s", problem.c_str());
        settingsHeading();
        ImGui::SliderFloat("Gauss H", &veltrix->gaussH, 0.001f, 0.08f, "%.3f");
        ImGui::SliderFloat("Kernel Radius", &veltrix->kernelRadius, 3.0f, 15.0f, "%.3f");
        ImGui::SliderFloat("Kernel Spread", &veltrix->kernelSpread, 1.0f, 5.0f, "%.3f");
        ImGui::Separator();
        // The "##2" suffix is not displayed. It gives this box an ID different from the source's
        // checkbox with the same caption in the same window.
        ImGui::Checkbox("High Resolution Encoding##2", &veltrix->useHighResolutionEncoding);
        // Which colour the figures show follows both this box and the source's.
        ImGui::TextWrapped("%s", Veltrix::colorPathText(veltrix->colorPath));
        ImGui::Checkbox("Balance Camera Colours", &veltrix->balanceCameraColours);
        ImGui::Separator();
        ImGui::Text(" ");
        ImGui::Separator();
        ImGui::Checkbox("Reimpl. Filters", &veltrix->useReimplementedFilters);
        ImGui::Separator();
        ImGui::Checkbox("Reimpl. Clipping Filter", &veltrix->useReimplementedClipping);
        // Three floats edited in place, moving 0.02 per pixel dragged: 50 pixels change a bound by
        // 1.0.
        ImGui::DragFloat3("Clip Min", veltrix->clipMin, 0.02f, -2.0f, 0.5f, "%.3f");
        ImGui::DragFloat3("Clip Max", veltrix->clipMax, 0.02f, -0.5f, 2.0f, "%.3f");
        ImGui::Separator();
    }
    ImGui::Separator();
    ImGui::Text(" ");
    ImGui::Separator();
}

void SettingsWindow::performanceSection(MainLoop& loop)
{
    // Shows zero while no source is loaded.
    ImGui::Text("Streaming: %.3f ms", loop.currentSource ? loop.currentSource->streamingTimeMs() : 0.0f);
    ImGui::Separator();
    // Shared with the processing thread. Relaxed loads are enough, because the number is only
    // displayed and no other data depends on it.
    ImGui::Text("Filter: %.3f ms", loop.filterTimeMs.load(std::memory_order_relaxed));
    ImGui::Separator();
    ImGui::Text("Integration: %.3f ms", loop.integrationTimeMs.load(std::memory_order_relaxed));
    ImGui::Separator();
    ImGui::Text("Render Loop (synced)*: %.3f ms", loop.renderLoopTimeMs);
    ImGui::Text(" ");
    ImGui::Text("*Includes GUI, PC Passes & Screen Passes");
}
