/*
 * Turns one frame's key presses into changes on the main loop and its current source, and draws
 * the list of keys. The handler is a series of gates: text input stops everything, an open popup
 * stops all but the filter panel key, a source other than a FileStreamer stops the playback keys,
 * and a held time slider stops the seeks. A new key therefore belongs below the gates it must
 * obey. The help table is a separate list that the handler does not read, so the two must be
 * changed together.
 */
#include "app/ViewerKeys.h"

#include "app/MainLoop.h"
#include "source/FileStreamer.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

// Built on the first call and kept, so the returned reference stays valid while the program runs.
const std::vector<KeyBinding>& ViewerKeys::bindings()
{
    static const std::vector<KeyBinding> list = {
        {"Space", "play / pause"},
        {"Left / Right", "one frame back / on"},
        {"Shift+Left / Right", "one second back / on"},
        {"Home", "back to the start"},
        {"L", "loop on / off"},
        {"1 / 2 / 3", "Splats (Uniform) / Naive Mesh / Veltrix"},
        {"R", "the start view"},
        {"F", "the PC Filters panel"},
        {"P", "Save Point Cloud"},
        {"S", "Save Screenshot"},
        {"F1 or H", "this help"},
    };
    return list;
}

void ViewerKeys::handle(MainLoop& loop)
{
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput)
        return;
    // Without repeat a held key counts once, so a toggle does not flicker; only the arrows ask for
    // repeats.
    const auto pressed = [](int key, bool repeat = false) { return ImGui::IsKeyPressed(key, repeat); };
    if (pressed(GLFW_KEY_F))
        loop.filterPanelOpen = !loop.filterPanelOpen;
    if (GImGui->OpenPopupStack.Size > 0)
        return;

    if (pressed(GLFW_KEY_F1) || pressed(GLFW_KEY_H))
        helpOpen = !helpOpen;
    // GLFW numbers the digit keys consecutively: key 3 is GLFW_KEY_1 + 2 and selects technique 2.
    for (int t = 0; t < 3; ++t)
        if (pressed(GLFW_KEY_1 + t))
            loop.techniqueSelection = t;
    if (pressed(GLFW_KEY_P))
        loop.exportSection.savePointCloud(loop);
    if (pressed(GLFW_KEY_S))
        loop.exportSection.requestScreenshot();
    if (pressed(GLFW_KEY_R)) {
        // A freshly constructed camera supplies the start values; fields not copied here keep
        // their current state.
        const OrbitCamera start;
        loop.camera.yaw = start.yaw;
        loop.camera.pitch = start.pitch;
        loop.camera.distance = start.distance;
        std::copy(start.target, start.target + 3, loop.camera.target);
    }

    // The cast also gives null when there is no source at all.
    auto* file = dynamic_cast<FileStreamer*>(loop.currentSource.get());
    if (!file)
        return;
    if (pressed(GLFW_KEY_SPACE))
        file->playing = !file->playing;
    if (pressed(GLFW_KEY_L))
        file->loop = !file->loop;
    // While the time slider is held the hand sets the position: a step or Home would last
    // only until the slider's next frame, a flash of another frame at most.
    if (loop.settingsWindow.positionHeld())
        return;
    // Seeks are released after any pause before them, so the playback thread, seeing a seek,
    // also sees that it must not advance from it.
    if (pressed(GLFW_KEY_HOME))
        file->currentTime.store(0.0f, std::memory_order_release);
    for (const int direction : {-1, 1}) {
        if (!pressed(direction < 0 ? GLFW_KEY_LEFT : GLFW_KEY_RIGHT, true))
            continue;
        // A step of a second stays inside the recording: Left at 0.4 s gives -0.6, which is
        // clamped to 0.
        if (io.KeyShift) {
            const float t = file->currentTime.load(std::memory_order_relaxed) + float(direction);
            file->currentTime.store(std::clamp(t, 0.0f, file->duration()), std::memory_order_release);
        } else {
            file->stepFrames(direction);
        }
    }
}

void ViewerKeys::drawHelp(float viewX, float viewWidth, float height)
{
    if (!helpOpen)
        return;
    // The pivot of one half puts the window's centre, not its corner, at the view's middle: x 300
    // and width 1000 give 800.
    ImGui::SetNextWindowPos(ImVec2(viewX + viewWidth * 0.5f, height * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Keys", nullptr, flags)) {
        ImGui::Text("Keys");
        ImGui::Separator();
        if (ImGui::BeginTable("##keys", 2)) {
            for (const KeyBinding& binding : bindings()) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(binding.keys);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(binding.action);
            }
            ImGui::EndTable();
        }
        ImGui::Separator();
        ImGui::TextDisabled("Drag: left turns, middle pans; the wheel zooms. F1 or H closes.");
    }
    // ImGui needs End after each Begin, even one that returned false.
    ImGui::End();
}
